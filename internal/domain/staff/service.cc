/*
 * Reads and writes staff records through the Records port, and turns a PIN into a station token in
 * two steps: VerifyPIN gives the entry that Issue then takes. Administration reads the record
 * before it writes, so that the write carries the version read. The lists for sign-in are kept per
 * tenant and position under made_mu_ and made anew when the port hands out a different list of
 * records.
 */
#include "internal/domain/staff/service.h"

#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/pin.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::staff {
namespace {

// Errors that already carry an application code pass unchanged, so resource.conflict reaches the
// caller; anything else, such as a store failure, is wrapped as internal.
errs::Error StaffError(const errs::Error& err) {
  if (apperr::From(err)) return err;
  return apperr::Internal(err);
}

errs::Result<void> CheckAdministeredTenant(const tenant::ID& tenant) {
  if (tenant.IsZero() || tenant.IsPlatform() || !tenant.Validate()) {
    return errs::Fail(apperr::New("authz.forbidden"));
  }
  return {};
}

}  // namespace

// The names come from String, so parsing and printing cannot drift apart. A position absent from
// this list would parse as nullopt.
std::optional<Position> ParsePosition(std::string_view name) {
  for (Position p : {Position::kFilling, Position::kShipping, Position::kPharmacist}) {
    if (name == String(p)) return p;
  }
  return std::nullopt;
}

// Each call makes a new object, so with a port that keeps this default SharedSelectable builds its
// list again every time.
errs::Result<std::shared_ptr<const std::vector<staff::Entry>>> Records::SharedEntries(
    const ctx::Context& c, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(std::vector<staff::Entry> entries, Entries(c, tenant));
  return std::make_shared<const std::vector<staff::Entry>>(std::move(entries));
}

errs::Result<std::vector<Candidate>> Service::Selectable(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         std::optional<Position> position) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const std::vector<Candidate>> shared,
                      SharedSelectable(c, tenant, position));
  return *shared;
}

errs::Result<std::shared_ptr<const std::vector<Candidate>>> Service::SharedSelectable(
    const ctx::Context& c, const tenant::ID& tenant, std::optional<Position> position) {
  errs::Result<std::shared_ptr<const std::vector<staff::Entry>>> entries =
      records_->SharedEntries(c, tenant);
  if (!entries) return errs::Fail(StaffError(entries.error()));
  const std::size_t slot = PositionSlot(position);
  {
    sync::MutexLock lock(made_mu_);
    // Compares the addresses of the two record lists, not their contents; this relies on the port
    // giving the same object while nothing changed. A slot not yet filled holds a null pointer and
    // does not match.
    if (auto it = made_.find(tenant); it != made_.end() && it->second[slot].entries == *entries) {
      return it->second[slot].candidates;
    }
  }
  auto candidates =
      std::make_shared<const std::vector<Candidate>>(staff::Selectable(**entries, position));
  // The lock was released while the candidates were made, so that work does not hold up other
  // callers.
  sync::MutexLock lock(made_mu_);
  // The first use of a tenant creates its empty slots. The records are moved in only now, after
  // Selectable has read them.
  made_[tenant][slot] = Made{*std::move(entries), candidates};
  return candidates;
}

errs::Result<std::vector<Entry>> Service::AdministrationEntries(const ctx::Context& c,
                                                                const tenant::ID& tenant) {
  KV_TRY(CheckAdministeredTenant(tenant));
  errs::Result<std::vector<staff::Entry>> entries = records_->Entries(c, tenant);
  if (!entries) return errs::Fail(StaffError(entries.error()));
  return *std::move(entries);
}

errs::Result<Administered> Service::AdministerPIN(const ctx::Context& c, const tenant::ID& tenant,
                                                  std::string_view account_id,
                                                  const std::optional<std::string>& pin,
                                                  const std::vector<std::string>& positions) {
  KV_TRY(CheckAdministeredTenant(tenant));
  const std::string id(textfold::TrimSpace(account_id));
  if (id.empty()) {
    return errs::Fail(apperr::Invalid("request.missing_parameter")
                          .WithParams(apperr::ParameterParam("accountId")));
  }
  staff::Entry entry;
  // Read first even when everything is replaced: the entry brings the version for the write and
  // the hash to keep when no PIN is given.
  errs::Result<staff::Entry> stored = records_->Entry(c, tenant, id);
  if (stored) {
    // An unknown account is no failure: the entry stays at its defaults, and version 0 makes the
    // save a creation.
    entry = *std::move(stored);
  } else if (!apperr::HasCode(stored.error(), "resource.not_found")) {
    return errs::Fail(StaffError(stored.error()));
  }
  entry.account_id = id;
  entry.positions = ParsePositions(positions);
  // Tested before ValidatePIN, so that the empty text that means removal is not measured as a PIN.
  if (pin && pin->empty()) {
    entry.pin_hash.clear();
  } else if (pin) {
    KV_TRY(ValidatePIN(*pin));
    errs::Result<std::string> hash = hash_pin_(*pin);
    if (!hash) return errs::Fail(apperr::Internal(hash.error()));
    entry.pin_hash = *std::move(hash);
  }
  if (entry.IsEmpty()) {
    // Nothing stored is nothing to delete.
    if (entry.version != 0) {
      // A record that vanished since the read is the result asked for, so not_found counts as
      // success; a conflict is still reported.
      if (errs::Result<void> deleted = records_->DeleteEntry(c, tenant, id, entry.version);
          !deleted && !apperr::HasCode(deleted.error(), "resource.not_found")) {
        return errs::Fail(StaffError(deleted.error()));
      }
    }
    staff::Entry removed;
    removed.account_id = id;
    return Administered{std::move(removed), true};
  }
  if (errs::Result<void> saved = records_->SaveEntry(c, tenant, entry); !saved) {
    return errs::Fail(StaffError(saved.error()));
  }
  // The entry carries the version that was read, not the one the save produced.
  return Administered{std::move(entry), false};
}

errs::Result<Entry> Service::VerifyPIN(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view account_id, std::string_view pin) {
  const std::string id(textfold::TrimSpace(account_id));
  staff::Entry entry;
  // Kept aside instead of returning at once, so that an unknown account still goes through
  // auth::VerifyPIN, with an empty hash.
  bool known = true;
  if (errs::Result<staff::Entry> stored = records_->Entry(c, tenant, id); stored) {
    entry = *std::move(stored);
  } else if (apperr::HasCode(stored.error(), "resource.not_found")) {
    known = false;
  } else {
    return errs::Fail(StaffError(stored.error()));
  }
  const errs::Result<void> verified = auth::VerifyPIN(pin, entry.pin_hash);
  if (!verified || !known) return errs::Fail(apperr::New("auth.invalid_credentials"));
  return entry;
}

errs::Result<CheckIn> Service::Issue(const ctx::Context& c, const tenant::ID& tenant,
                                     const staff::Entry& entry) {
  if (!tokens_) return errs::Fail(apperr::New("internal.unavailable"));
  std::chrono::nanoseconds lifetime = tokens_->TTL();
  if (lifetimes_) {
    // An unreadable lifetime refuses the check-in; it does not fall back to the signer's TTL.
    errs::Result<std::chrono::nanoseconds> configured = lifetimes_->StationPINTimeout(c, tenant);
    if (!configured) return errs::Fail(StaffError(configured.error()));
    lifetime = *configured;
  }
  errs::Result<std::string> token =
      tokens_->IssueFor(auth::StaffIdentity{entry.account_id, tenant}, lifetime);
  if (!token) return errs::Fail(apperr::Internal(token.error()));
  // The token is read back so that expires_at is the expiry the token itself carries, not one
  // computed here beside it.
  errs::Result<auth::StaffSession> issued = tokens_->Verify(*token);
  if (!issued) return errs::Fail(apperr::Internal(issued.error()));
  return CheckIn{entry.account_id, entry.positions, *std::move(token), issued->expires_at};
}

}  // namespace kalvento::domain::staff
