#pragma once

// Lease records in this process's memory: they exclude runners within one
// process only.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "internal/platform/sync/sync.h"
#include "internal/store/lease/records.h"

namespace kalvento::store::lease {

class MemoryRecords final : public Records {
 public:
  errs::Result<VersionedRecord> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view name) override;
  // Revisions start at 1 for a key's first record and go up by 1 with every
  // store.
  errs::Result<void> Put(const ctx::Context& ctx, const tenant::ID& tenant, const Record& rec,
                         Revision expected) override;

 private:
  sync::Mutex mu_;
  // By (tenant, name).
  std::map<std::pair<std::string, std::string>, VersionedRecord> records_ KV_GUARDED_BY(mu_);
};

// An empty MemoryRecords.
std::unique_ptr<MemoryRecords> NewMemoryRecords();

}  // namespace kalvento::store::lease
