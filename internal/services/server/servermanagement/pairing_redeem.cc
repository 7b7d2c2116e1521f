// Redemption of an approved pairing candidate, and the first binding it
// performs on a server that is not bound yet.

#include <memory>
#include <optional>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/secret.h"
#include "internal/repository/settings/document.h"
#include "internal/services/network/networkenrollment/enrollment.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/server/servermanagement/pairing.h"
#include "internal/services/server/servermanagement/partner_settings.h"
#include "internal/services/server/servermanagement/pharmacy.h"
#include "internal/services/server/servermanagement/shared_settings.h"
#include "internal/services/setup/repository.h"

namespace kalvento::servermanagement {
namespace {

using networkpairing::Device;
using networkpairing::StoredCandidate;

// Redemption checks the candidate repeatedly before it changes anything. A read-only pre-check
// runs first, and again under the data gate when there is one; the enrollment then calls back into
// a commit step that repeats the checks inside its own transaction. That step writes the first
// binding if the server has none, then marks the candidate consumed. The candidate and
// installation seen by the pre-check are carried forward, so a server whose binding changed in
// between is refused rather than enrolled against.
errs::Error RedeemForbidden() { return apperr::Forbidden("authz.forbidden"); }

// The settings payload holds the partner credentials: every copy is wiped.
class WipedText {
 public:
  WipedText() = default;
  // Not copyable, so no second buffer with the credentials can arise that the destructor would
  // miss.
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { ossl::Wipe(text_); }
  // Replaces the text, wiping the one before.
  void Set(std::string next) {
    // Wiped before the assignment, because moving a new string in may release the old buffer with
    // its contents still in it.
    ossl::Wipe(text_);
    text_ = std::move(next);
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

errs::Result<void> FirstBinding(const ctx::Context& c, store::Store& tx,
                                std::string_view account_origin, const Configuration& configuration,
                                const StoredCandidate& candidate) {
  // Parsed before the first write; the typed id is what the settings and drafts are saved under
  // further down.
  auto tenant = tenant::Parse(candidate.tenant);
  if (!tenant) return errs::Fail(Unavailable());
  const BindingRecord binding{.tenant = candidate.tenant,
                              .name = candidate.pharmacy_name,
                              .account_origin = std::string(account_origin),
                              .language = configuration.language};
  auto encoded = jsonx::Encode(binding, {.strings = jsonx::StringMode::kEscapeHTML});
  if (!encoded) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const store::Collection settings, ManagementCollection(kSettingsCollection));
  // Create-only makes the store refuse a second binding, so two first redeems cannot both claim
  // the server.
  KV_TRY(tx.Documents().Put(c, tenant::Platform(), settings,
                            store::PutRequest{.id = std::string(kBindingID),
                                              .payload = std::move(*encoded),
                                              .expected_version = store::kCreateOnly}));

  const setup::DiscoveredPharmacy& discovered = configuration.discovered;
  // The payload is built in layers, and the order decides which wins: the discovered data first,
  // then the pharmacy draft, then the shared patch merged over both. Only the final text is saved.
  WipedText payload;
  {
    auto initial =
        setup::InitialSettingsPayload(candidate.pharmacy_name,
                                      setup::Pharmacy{.street = discovered.street,
                                                      .postal_code = discovered.postal_code,
                                                      .city = discovered.city},
                                      discovered, configuration.partner, false);
    if (!initial) return errs::Fail(initial.error());
    payload.Set(std::move(*initial));
  }
  if (configuration.pharmacy_draft) {
    auto replaced = ReplacePharmacy(payload.text(), *configuration.pharmacy_draft);
    if (!replaced) return errs::Fail(replaced.error());
    payload.Set(std::move(*replaced));
  }
  // An absent or empty shared draft leaves the payload as it is; any other patch must pass
  // validation before it is merged.
  if (configuration.shared_draft && !configuration.shared_draft->settings.empty()) {
    const std::string& patch = configuration.shared_draft->settings.text;
    KV_TRY(ValidateSharedPatch(patch));
    auto merged = MergeSharedJSON(payload.text(), patch);
    if (!merged) return errs::Fail(merged.error());
    payload.Set(std::move(*merged));
  }
  {
    auto document = repository::settings::NewDocument(payload.text());
    if (!document) return errs::Fail(document.error());
    auto saved = SettingsRepositoryOver(tx).Save(c, *tenant, *document);
    if (!saved) return errs::Fail(saved.error());
  }
  KV_TRY(AdoptPharmacyDraft(c, tx, *tenant, configuration));
  KV_TRY(AdoptSharedDraft(c, tx, *tenant, configuration));
  return TransferStagedCaches(c, tx, tenant->String());
}

errs::Result<Device> Pairing::Redeem(const ctx::Context& c, const CandidateRequest& request) {
  // Refused before the clock is read, so a malformed or cancelled request leaves no time mark on
  // the pool.
  if (c.Done() || !ValidRequest(request)) return errs::Fail(RedeemForbidden());
  const clock::Instant now = clock_();

  // The pre-check, run before and again once the gate is held: another
  // redeem may have bound the server meanwhile.
  std::optional<StoredCandidate> seen;
  std::optional<BoundInstallation> seen_bound;
  bool checked = false;
  const auto precheck = [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(
        BoundRead read,
        Snapshot<BoundRead>(
            c, now, [&](const BoundRead& r, clock::Instant at) -> errs::Result<BoundRead> {
              // Copied because Find needs a mutable pool and the state handed to the step is
              // const.
              networkpairing::PairingPool pool = r.state.pool;
              const StoredCandidate* known = Find(pool, request.id);
              // An already consumed candidate is not refused here, so a repeated redeem still
              // reaches the enrollment. On a bound server the candidate must belong to the same
              // pharmacy.
              if (known == nullptr || !known->Live(at) || !Fits(*known, request) ||
                  !known->challenge ||
                  (r.installation && r.installation->tenant.String() != known->tenant)) {
                return errs::Fail(RedeemForbidden());
              }
              return r;
            }));
    // Only matters on the second run. If the first run found the server bound, that installation
    // must be unchanged. If it found none and another workstation of the same pharmacy bound the
    // server meanwhile, the check passes and the new installation is adopted below.
    if (checked && seen_bound && read.installation != seen_bound) {
      return errs::Fail(Unavailable());
    }
    // Find cannot return null here: the step above has already refused an unknown id.
    seen = *Find(read.state.pool, request.id);
    if (!seen_bound) seen_bound = read.installation;
    checked = true;
    return {};
  };
  KV_TRY(precheck());

  // Declared at method scope so the gate stays held until the enrollment has finished.
  std::optional<GateHold> hold;
  if (std::shared_ptr<DataGate> held = gate()) {
    // A bound server only reads partner data; the first binding must not
    // overlap a retrieval into the staging scope, nor another binding.
    auto release = seen_bound ? Read(held.get(), c) : AcquireBinding(held.get(), c);
    if (!release) return errs::Fail(release.error());
    hold.emplace(std::move(*release));
    // Uses the same `now` as the first run, so time spent waiting for the gate does not count
    // against the candidate's expiry.
    KV_TRY(precheck());
  }

  // The clock the enrollment reads: the operation time, recorded when read.
  auto recorded = std::make_shared<std::optional<clock::Instant>>();
  const networkpairing::Clock recording = [recorded, now] {
    *recorded = now;
    return now;
  };

  // Captures this method's locals by reference, so it must not be called after Redeem returns.
  const networkenrollment::Commit commit = [&](const ctx::Context& cc, store::Store& tx,
                                               const tenant::ID& tenant, std::string_view user_id,
                                               const Device& device) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(BoundRead read, ReadState(cc, tx));
    if (seen_bound && read.installation != seen_bound) return errs::Fail(Unavailable());
    const clock::Instant at = recorded->value_or(now);
    networkpairing::PairingPool& pool = read.state.pool;
    KV_ASSIGN_OR_RETURN(const bool advanced, pool.Observe(at));
    StoredCandidate* known = Find(pool, request.id);
    // Beyond the pre-check's tests, this ties the candidate to what the enrollment actually
    // produced: same challenge, pharmacy, user and device. One mismatch refuses the whole redeem.
    if (known == nullptr || !known->Live(at) || !Fits(*known, request) || !known->challenge ||
        known->challenge->id != device.enrollment_generation || known->tenant != tenant.String() ||
        known->user_id != user_id || known->device.id != device.id ||
        known->device.instance_id != device.instance_id || known->device.name != device.name) {
      return errs::Fail(RedeemForbidden());
    }
    if (read.installation) {
      if (read.installation->tenant != tenant) return errs::Fail(RedeemForbidden());
    } else {
      // Consumption is saved in the same transaction as the binding, so a consumed candidate on an
      // unbound server is contradictory state. It fails instead of binding again.
      if (known->consumed) return errs::Fail(Unavailable());
      KV_TRY(FirstBinding(cc, tx, authority_.origin, read.state.configuration, *known));
    }
    pool.bound = true;
    // A repeat has nothing new to record except a later time mark, so the pool is written only if
    // that moved.
    if (known->consumed) {
      if (advanced) KV_TRY(networkpairing::SavePairingPool(cc, tx, pool));
      return {};
    }
    known->consumed = true;
    return networkpairing::SavePairingPool(cc, tx, pool);
  };

  auto enrollment =
      networkenrollment::NewWithCommit(st_, recording, SharedEntropy(), DeviceAccounts(), commit);
  if (!enrollment) return errs::Fail(Unavailable());
  auto tenant = networksetup::ParseServerTenant(seen->tenant);
  if (!tenant) return errs::Fail(Unavailable());

  networkenrollment::Request enroll;
  // Challenge id and code come from the stored candidate, not from the request; the workstation
  // has proven itself by matching the candidate's id, device and secrets.
  enroll.challenge_id = seen->challenge->id;
  enroll.code = seen->challenge->code;
  enroll.bearer = request.bearer;
  enroll.device = Device{.id = request.device.id,
                         .instance_id = request.device.instance_id,
                         .name = request.device.name};
  enroll.secret = accounts::Secret::FromBytes(request.secret.Bytes());
  enroll.user = request.user;
  auto enrolled = (*enrollment)->Redeem(c, *tenant, enroll);
  // The mark observed in the commit step is lost when the enrollment's transaction fails, so it is
  // recorded again separately.
  if (!enrolled) return errs::Fail(ObservedFailure(c, *recorded, enrolled.error()));
  return std::move(*enrolled);
}

}  // namespace kalvento::servermanagement
