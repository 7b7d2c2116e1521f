// The staff records and the pharmacy logo beside the settings document.
// A staff record is written over the version it was read at; the logo has
// a single writer, the logo fetch, and the last fetch wins.

#include <algorithm>
#include <optional>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/repository/readcache/cache.h"
#include "internal/repository/settings/internal.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::settings {

using domain::staff::Position;

namespace {

constexpr std::size_t kMaxAccountID = 128;
constexpr int kStaffPage = 200;
constexpr std::string_view kLogoID = "logo";
// The name the decoded staff list is kept under beside the cache's copies.
constexpr std::string_view kEmployeesMade = "entries";

const store::Collection& StaffCollection() {
  static const store::Collection collection = store::ParseCollection("staff").value();
  return collection;
}

const store::Collection& LogoCollection() {
  static const store::Collection collection = store::ParseCollection("pharmacy-logo").value();
  return collection;
}

struct EmployeeRecord {
  std::string pin_hash;
  std::vector<std::string> positions;
  static const jsonx::Fields<EmployeeRecord>& JsonFields() {
    static const jsonx::Fields<EmployeeRecord> fields{
        jsonx::Field<&EmployeeRecord::pin_hash>("pinHash"),
        jsonx::Field<&EmployeeRecord::positions>("positions"),
    };
    return fields;
  }
};

struct StoredLogo {
  std::string content_type;
  std::string body;
  std::string source_url;
  clock::Instant fetched_at{};
  static const jsonx::Fields<StoredLogo>& JsonFields() {
    static const jsonx::Fields<StoredLogo> fields{
        jsonx::Field<&StoredLogo::content_type>("contentType"),
        jsonx::Field<&StoredLogo::body>("body"),
        jsonx::Field<&StoredLogo::source_url>("sourceUrl"),
        jsonx::Field<&StoredLogo::fetched_at>("fetchedAt"),
    };
    return fields;
  }
};

errs::Result<std::string> CheckAccountID(std::string_view id) {
  const std::string trimmed(textfold::TrimSpace(id));
  if (trimmed.empty()) {
    return errs::Fail(apperr::New("validation.required")
                          .WithParams(apperr::MustParams({{"field", std::string("accountId")}})));
  }
  if (trimmed.size() > kMaxAccountID) {
    return errs::Fail(
        apperr::New("validation.too_long")
            .WithParams(apperr::MustParams({{"field", std::string("accountId")},
                                            {"max", static_cast<std::int64_t>(kMaxAccountID)}})));
  }
  return trimmed;
}

errs::Result<void> Scoped(const tenant::ID& tenant) {
  if (auto scoped = store::RequireTenant(tenant); !scoped) {
    return errs::Fail(apperr::Internal(scoped.error()));
  }
  return {};
}

// A lost race of a staff write is a conflict; anything else is internal.
errs::Error StaffWriteFault(const errs::Error& err) {
  if (errs::Is(err, store::kErrAlreadyExists) || errs::Is(err, store::kErrVersionConflict) ||
      errs::Is(err, store::kErrNotFound)) {
    return apperr::New("resource.conflict").Wrap(err);
  }
  return apperr::Internal(err);
}

// The store's missing scope is the client's unknown pharmacy; faults pass
// as they are; anything else is internal.
errs::Error LogoFault(const errs::Error& err) {
  if (errs::Is(err, store::kErrMissingTenant)) return apperr::New("tenant.unknown").Wrap(err);
  if (apperr::From(err)) return err;
  return apperr::Internal(err);
}

// The words a stored staff record names its positions by.
constexpr auto kStoredNames = enumtable::Of<Position>({
    {Position::kFilling, "abfueller"},
    {Position::kShipping, "versand"},
    {Position::kPharmacist, "apotheker"},
});

}  // namespace

errs::Result<domain::staff::Entry> DecodeEmployee(std::string_view id, std::string_view payload) {
  EmployeeRecord stored;
  if (auto decoded = jsonx::Decode(payload, stored); !decoded) {
    return errs::Fail(apperr::Internal(decoded.error()));
  }
  domain::staff::Entry e;
  e.account_id = std::string(id);
  e.pin_hash = stored.pin_hash;
  for (const std::string& name : stored.positions) {
    if (std::optional<Position> p = kStoredNames.Parse(name)) e.positions.push_back(*p);
  }
  return e;
}

errs::Result<Logo> DecodeLogo(std::string_view payload) {
  StoredLogo stored;
  if (auto decoded = jsonx::Decode(payload, stored); !decoded) {
    return errs::Fail(apperr::Internal(decoded.error()));
  }
  auto body = encoding::kStdBase64.DecodeStrict(stored.body);
  if (!body) return errs::Fail(apperr::Internal(body.error()));
  return Logo{stored.content_type, *std::move(body), stored.source_url, stored.fetched_at};
}

std::string_view StoredName(Position p) { return kStoredNames.Name(p); }

errs::Result<domain::staff::Entry> Repository::Employee(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        std::string_view account_id) {
  KV_ASSIGN_OR_RETURN(const std::string id, CheckAccountID(account_id));
  KV_TRY(Scoped(tenant));
  auto record = store_.Documents().Get(ctx, tenant, StaffCollection(), id);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) {
      return errs::Fail(apperr::New("resource.not_found").Wrap(record.error()));
    }
    return errs::Fail(apperr::Internal(record.error()));
  }
  KV_ASSIGN_OR_RETURN(domain::staff::Entry e, DecodeEmployee(record->id, record->payload));
  e.version = record->version;
  return e;
}

errs::Result<void> Repository::SaveEmployee(const ctx::Context& ctx, const tenant::ID& tenant,
                                            const domain::staff::Entry& employee) {
  KV_ASSIGN_OR_RETURN(const std::string id, CheckAccountID(employee.account_id));
  EmployeeRecord record{employee.pin_hash, {}};
  for (Position p : employee.positions) {
    const std::string_view name = StoredName(p);
    if (name.empty()) {
      return errs::Fail(apperr::New("validation.malformed")
                            .WithParams(apperr::MustParams({{"field", std::string("positions")}})));
    }
    record.positions.emplace_back(name);
  }
  auto payload = jsonx::Encode(record);
  if (!payload) return errs::Fail(apperr::Internal(payload.error()));
  KV_TRY(Scoped(tenant));
  auto put = store_.Documents().Put(
      ctx, tenant, StaffCollection(),
      store::PutRequest{
          .id = id, .payload = *payload, .indexes = {}, .expected_version = employee.version});
  if (!put) return errs::Fail(StaffWriteFault(put.error()));
  return {};
}

errs::Result<void> Repository::DeleteEmployee(const ctx::Context& ctx, const tenant::ID& tenant,
                                              std::string_view account_id, std::int64_t version) {
  KV_ASSIGN_OR_RETURN(const std::string id, CheckAccountID(account_id));
  KV_TRY(Scoped(tenant));
  // The read and the removal share one transaction, so a write between them
  // is a conflict rather than lost.
  std::optional<errs::Error> fault;
  auto done = store_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    fault.reset();
    auto record = tx.Documents().Get(ctx, tenant, StaffCollection(), id);
    if (!record) {
      if (errs::Is(record.error(), store::kErrNotFound)) {
        fault = apperr::New("resource.not_found").Wrap(record.error());
        return {};
      }
      return errs::Fail(record.error());
    }
    if (record->version != version) {
      fault = apperr::New("resource.conflict");
      return {};
    }
    return tx.Documents().Delete(ctx, tenant, StaffCollection(), id);
  });
  if (!done) return errs::Fail(apperr::Internal(done.error()));
  if (fault) return errs::Fail(*fault);
  return {};
}

errs::Result<std::shared_ptr<const std::vector<domain::staff::Entry>>> Repository::AllEmployees(
    const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_TRY(Scoped(tenant));
  // Decoding every record costs far more than the cache's copy of them:
  // the decoded list is kept with the copies and forgotten with them.
  readcache::Cache::Ticket ticket;
  if (memo_ != nullptr && !ctx.Err()) {
    if (auto kept = memo_->FindMade<std::vector<domain::staff::Entry>>(
            tenant, StaffCollection().String(), kEmployeesMade, ticket)) {
      return kept;
    }
  }
  auto all = std::make_shared<std::vector<domain::staff::Entry>>();
  std::string cursor;
  while (true) {
    auto page = store_.Documents().List(ctx, tenant, StaffCollection(),
                                        store::ListQuery{.limit = kStaffPage, .after = cursor});
    if (!page) return errs::Fail(apperr::Internal(page.error()));
    for (const store::Record& record : page->records) {
      KV_ASSIGN_OR_RETURN(domain::staff::Entry e, DecodeEmployee(record.id, record.payload));
      e.version = record.version;
      all->push_back(std::move(e));
    }
    if (page->records.empty() || page->next_cursor.empty()) break;
    cursor = page->next_cursor;
  }
  std::sort(all->begin(), all->end(),
            [](const auto& a, const auto& b) { return a.account_id < b.account_id; });
  std::shared_ptr<const std::vector<domain::staff::Entry>> made = std::move(all);
  if (memo_ != nullptr)
    memo_->KeepMade(tenant, StaffCollection().String(), kEmployeesMade, made, ticket);
  return made;
}

bool Repository::EmployeesHeld(const tenant::ID& tenant) const {
  return memo_ != nullptr && memo_->HoldsMade(tenant, StaffCollection().String(), kEmployeesMade);
}

errs::Result<EmployeePage> Repository::Employees(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 const EmployeeQuery& query) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const std::vector<domain::staff::Entry>> kept,
                      AllEmployees(ctx, tenant));
  const std::vector<domain::staff::Entry>& all = *kept;
  auto first = all.begin();
  if (!query.after.empty()) {
    first = std::upper_bound(all.begin(), all.end(), query.after,
                             [](const std::string& after, const domain::staff::Entry& e) {
                               return after < e.account_id;
                             });
  }
  const std::size_t limit = query.limit < 1 ? 100 : static_cast<std::size_t>(query.limit);
  EmployeePage out;
  const auto remaining = static_cast<std::size_t>(all.end() - first);
  const auto taken = std::min(remaining, limit);
  out.employees.assign(first, first + static_cast<std::ptrdiff_t>(taken));
  if (remaining > limit) out.next_after = out.employees.back().account_id;
  return out;
}

errs::Result<std::optional<settings::Logo>> Repository::Logo(const ctx::Context& ctx,
                                                             const tenant::ID& tenant) {
  if (auto scoped = store::RequireTenant(tenant); !scoped) {
    return errs::Fail(LogoFault(scoped.error()));
  }
  auto record = store_.Documents().Get(ctx, tenant, LogoCollection(), kLogoID);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return std::optional<settings::Logo>();
    return errs::Fail(LogoFault(record.error()));
  }
  KV_ASSIGN_OR_RETURN(settings::Logo logo, DecodeLogo(record->payload));
  return std::optional<settings::Logo>(std::move(logo));
}

errs::Result<void> Repository::SaveLogo(const ctx::Context& ctx, const tenant::ID& tenant,
                                        const settings::Logo& logo) {
  if (auto scoped = store::RequireTenant(tenant); !scoped) {
    return errs::Fail(LogoFault(scoped.error()));
  }
  const StoredLogo stored{logo.content_type, encoding::kStdBase64.Encode(logo.body),
                          logo.source_url, logo.fetched_at};
  auto payload = jsonx::Encode(stored);
  if (!payload) return errs::Fail(apperr::Internal(payload.error()));
  auto put = store_.Documents().Put(ctx, tenant, LogoCollection(),
                                    store::PutRequest{.id = std::string(kLogoID),
                                                      .payload = *payload,
                                                      .indexes = {},
                                                      .expected_version = store::kAnyVersion});
  if (!put) return errs::Fail(LogoFault(put.error()));
  return {};
}

errs::Result<void> Repository::DeleteLogo(const ctx::Context& ctx, const tenant::ID& tenant) {
  if (auto scoped = store::RequireTenant(tenant); !scoped) {
    return errs::Fail(LogoFault(scoped.error()));
  }
  auto deleted = store_.Documents().Delete(ctx, tenant, LogoCollection(), kLogoID);
  if (!deleted && !errs::Is(deleted.error(), store::kErrNotFound)) {
    return errs::Fail(LogoFault(deleted.error()));
  }
  return {};
}

}  // namespace kalvento::repository::settings
