#pragma once

// Helpers shared by the lock registry's source files.

#include <string_view>

#include "internal/domain/stations/locks.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations::detail {

// The longest order key, in bytes.
inline constexpr std::size_t kMaxOrderKeyBytes = 128;

// The station check of the operations that act for one.
errs::Result<void> RequireStation(const StationID& station);
// The tenant check ("stations: lock: %w") and the order key check.
errs::Result<void> CheckTarget(const tenant::ID& tenant, std::string_view order);

// An order lock: no lease id and no process flag.
inline bool IsOrderLock(const LockRecord& r) { return r.lease_id.empty() && !r.process; }
// since, or claimed_at when since is zero.
inline clock::Instant SinceOf(const LockRecord& r) {
  return clock::IsZero(r.since) ? r.claimed_at : r.since;
}
// The refusal a live record gives: naming its holder unless it is a print
// lease.
errs::Error RefusalBy(std::string_view order, const LockRecord& r);
// The released record of an order: its key alone.
inline LockRecord ReleasedRecord(std::string_view order) {
  return LockRecord{.order = std::string(order)};
}

}  // namespace kalvento::domain::stations::detail
