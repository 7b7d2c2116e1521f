#pragma once

// The acceptance audit in the store: one bounded list per pharmacy, the
// document "runs" of the encrypted collection
// "prescription-acceptance-audit". Appending reads, prunes and writes in one
// serializable transaction on the document's version, so concurrent writers
// lose no entry.

#include <memory>
#include <vector>

#include "internal/domain/prescriptions/audit.h"
#include "internal/platform/clock/clock.h"
#include "internal/store/store.h"

namespace kalvento::repository::prescriptions {

inline constexpr std::string_view kAuditCollection = "prescription-acceptance-audit";
inline constexpr std::string_view kAuditDocument = "runs";

class Repository final : public domain::prescriptions::AuditRecorder {
 public:
  Repository(store::Store& store, clock::NowFunc now, domain::prescriptions::AuditPolicy policy);

  // Oldest first; limit above 0 keeps only the newest that many. Expired
  // entries are hidden also before the next write.
  errs::Result<std::vector<domain::prescriptions::AuditEntry>> ListRuns(
      const ctx::Context& c, const tenant::ID& tenant, std::int64_t limit) override;
  // Appends the cleaned entry and prunes by the policy.
  errs::Result<void> RecordRun(const ctx::Context& c, const tenant::ID& tenant,
                               const domain::prescriptions::AuditEntry& entry) override;

 private:
  store::Store& store_;
  clock::NowFunc now_;
  domain::prescriptions::AuditPolicy policy_;
  store::Collection collection_;
};

// Fails without a clock; the policy is normalised once.
errs::Result<std::unique_ptr<Repository>> New(store::Store& store, clock::NowFunc now,
                                              const domain::prescriptions::AuditPolicy& policy);

}  // namespace kalvento::repository::prescriptions
