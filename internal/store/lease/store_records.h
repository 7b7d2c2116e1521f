#pragma once

// Lease records as documents of the "feature-leases" collection, one per
// tenant and lease name ("feature-lease:" followed by the name), so that
// every process sharing the database is excluded by the document store's
// expected-version write. The revision is the document's version.

#include <memory>
#include <string>
#include <string_view>

#include "internal/store/lease/records.h"
#include "internal/store/store.h"

namespace kalvento::store::lease {

// The document id of a lease's record.
std::string RecordID(std::string_view name);

class StoreRecords final : public Records {
 public:
  // docs must outlive this object: the housekeeping view of the application
  // store, so lease writes never trip the write latch.
  explicit StoreRecords(store::Documents& docs) : docs_(docs) {}

  errs::Result<VersionedRecord> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view name) override;
  errs::Result<void> Put(const ctx::Context& ctx, const tenant::ID& tenant, const Record& rec,
                         Revision expected) override;

 private:
  store::Documents& docs_;
};

std::unique_ptr<StoreRecords> NewStoreRecords(store::Documents& docs);

}  // namespace kalvento::store::lease
