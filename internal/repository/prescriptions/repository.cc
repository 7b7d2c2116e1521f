#include "internal/repository/prescriptions/repository.h"

#include "internal/repository/prescriptions/codec.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::prescriptions {
namespace {

namespace dp = domain::prescriptions;

struct Stored {
  std::vector<dp::AuditEntry> entries;
  // 0 when no document is stored yet.
  std::int64_t version = 0;
};

errs::Result<Stored> Read(const ctx::Context& c, store::Documents& docs, const tenant::ID& tenant,
                          const store::Collection& collection) {
  auto got = docs.Get(c, tenant, collection, kAuditDocument);
  if (!got) {
    if (errs::Is(got.error(), store::kErrNotFound)) return Stored{};
    return errs::Fail(errs::Errorf("prescriptions repository: read audit: %w", got.error()));
  }
  auto entries = DecodeAudit(got->payload);
  if (!entries) {
    return errs::Fail(
        errs::Errorf("prescriptions repository: unreadable audit: %w", entries.error()));
  }
  return Stored{.entries = std::move(*entries), .version = got->version};
}

}  // namespace

Repository::Repository(store::Store& store, clock::NowFunc now, dp::AuditPolicy policy)
    : store_(store),
      now_(std::move(now)),
      policy_(policy.Normalized()),
      collection_(store::ParseCollection(kAuditCollection).value()) {}

errs::Result<std::unique_ptr<Repository>> New(store::Store& store, clock::NowFunc now,
                                              const dp::AuditPolicy& policy) {
  if (!now) return errs::Fail(errs::New("prescriptions repository: no clock"));
  return std::make_unique<Repository>(store, std::move(now), policy);
}

errs::Result<std::vector<dp::AuditEntry>> Repository::ListRuns(const ctx::Context& c,
                                                               const tenant::ID& tenant,
                                                               std::int64_t limit) {
  KV_TRY(store::RequireTenant(tenant));
  KV_ASSIGN_OR_RETURN(Stored stored, Read(c, store_.Documents(), tenant, collection_));
  std::vector<dp::AuditEntry> entries =
      dp::PruneAuditEntries(std::move(stored.entries), policy_, now_());
  if (limit > 0 && static_cast<std::size_t>(limit) < entries.size()) {
    entries.erase(entries.begin(), entries.end() - limit);
  }
  return entries;
}

errs::Result<void> Repository::RecordRun(const ctx::Context& c, const tenant::ID& tenant,
                                         const dp::AuditEntry& entry) {
  KV_TRY(store::RequireTenant(tenant));
  if (clock::IsZero(entry.at)) {
    return errs::Fail(errs::New("prescriptions repository: audit entry carries no instant"));
  }
  return store_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(Stored stored, Read(c, tx.Documents(), tenant, collection_));
    const std::vector<dp::AuditEntry> entries =
        dp::AppendAuditEntry(std::move(stored.entries), entry, policy_, now_());
    auto payload = EncodeAudit(entries);
    if (!payload) {
      return errs::Fail(
          errs::Errorf("prescriptions repository: encode audit: %w", payload.error()));
    }
    KV_TRY(tx.Documents().Put(c, tenant, collection_,
                              store::PutRequest{.id = std::string(kAuditDocument),
                                                .payload = std::move(*payload),
                                                .indexes = {},
                                                .expected_version = stored.version}));
    return {};
  });
}

}  // namespace kalvento::repository::prescriptions
