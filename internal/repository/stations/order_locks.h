#pragma once

// The lock records of the order lock registry, one sealed document per lock
// key in the collection "order-locks". Two instances share the collection,
// told apart by the prefix of their document ids: "order-lock:" for order and
// process locks, "print-lease:" for print leases; neither ever sees the
// other's records. Every lost race becomes the registry's kErrAnotherWriter.
// Holds nothing but its store; used from any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/stations/locks.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::repository::stations {

inline constexpr std::string_view kOrderLockPrefix = "order-lock:";
inline constexpr std::string_view kPrintLeasePrefix = "print-lease:";

class OrderLocks final : public domain::stations::LockRecords {
 public:
  OrderLocks(store::Store& st, std::string prefix);

  // Read 200 documents per page; one record that does not decode fails the
  // whole list ("stations: list locks: %w"). Released records included, in
  // the store's order.
  errs::Result<std::vector<domain::stations::LockRecord>> All(const ctx::Context& ctx,
                                                              const tenant::ID& tenant) override;
  // "stations: read the lock on %q: %w" for a read or decode failure.
  errs::Result<domain::stations::VersionedLock> Get(const ctx::Context& ctx,
                                                    const tenant::ID& tenant,
                                                    std::string_view order) override;
  // "stations: write the lock on %q: %w" for a failure other than a lost
  // race.
  errs::Result<void> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                         const domain::stations::LockRecord& record,
                         domain::stations::Revision expected) override;

  const std::string& prefix() const { return prefix_; }

 private:
  store::Store& st_;
  std::string prefix_;
};

// The order and process locks.
std::unique_ptr<OrderLocks> NewOrderLocks(store::Store& st);
// The print leases.
std::unique_ptr<OrderLocks> NewPrintLeases(store::Store& st);

// The stored form: {"order","station","label","reason","claimedAt",
// "leaseId" (left out when empty),"since" (always, the zero time when
// unset),"process" (left out when false),"userId","user" (each left out when
// empty)}, instants in RFC 3339 with up to nine fraction digits.
errs::Result<std::string> EncodeLockRecord(const domain::stations::LockRecord& record);
// Read leniently: unknown members ignored, missing ones empty; a station that
// is not a valid identifier reads as none. Only a payload that is no JSON
// object of these members' types fails.
errs::Result<domain::stations::LockRecord> DecodeLockRecord(std::string_view payload);

}  // namespace kalvento::repository::stations
