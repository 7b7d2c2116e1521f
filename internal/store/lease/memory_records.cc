#include "internal/store/lease/memory_records.h"

#include "internal/platform/sync/sync.h"

namespace kalvento::store::lease {

errs::Result<VersionedRecord> MemoryRecords::Get(const ctx::Context&, const tenant::ID& tenant,
                                                 std::string_view name) {
  sync::MutexLock lock(mu_);
  auto it = records_.find({tenant.String(), std::string(name)});
  if (it == records_.end()) return VersionedRecord{.record = {.name = std::string(name)}};
  return it->second;
}

errs::Result<void> MemoryRecords::Put(const ctx::Context&, const tenant::ID& tenant,
                                      const Record& rec, Revision expected) {
  sync::MutexLock lock(mu_);
  auto key = std::make_pair(tenant.String(), rec.name);
  auto it = records_.find(key);
  const Revision stored = it == records_.end() ? 0 : it->second.revision;
  if (expected != stored) return errs::Fail(kErrAnotherWriter);
  records_.insert_or_assign(std::move(key), VersionedRecord{rec, expected + 1});
  return {};
}

std::unique_ptr<MemoryRecords> NewMemoryRecords() { return std::make_unique<MemoryRecords>(); }

}  // namespace kalvento::store::lease
