#pragma once

// The order lock registry: at most one station works an order of a pharmacy
// at a time. Claims are order locks (one operation), process locks (a
// process step renewed with a token) and print leases (renewed by their id);
// each lapses by itself when it is not renewed in time, so a dead
// workstation never blocks an order for long.
//
// The registry holds no state and no lock of its own: every writing
// operation reads the record, decides, and writes it back with the revision
// it read, at most three passes; exclusion between threads and processes
// rests on the store's revision check alone. Time is the caller's instant
// (now); the registry reads no clock.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/stations/locks.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

namespace fixtures {
struct LeaseAccess;
}  // namespace fixtures

// A fresh lease identifier or the source's failure.
using LeaseIDFunc = std::function<errs::Result<std::string>()>;

// The result of Claim; refreshed when the same station already held it.
struct Claim {
  Lock lock{};
  bool refreshed = false;
};

struct Rejection {
  std::string order{};
  std::optional<Holder> held_by{};

  friend bool operator==(const Rejection&, const Rejection&) = default;
};

struct BulkClaim {
  std::vector<std::string> claimed{};
  std::vector<Rejection> rejected{};
};

// A print lease. Its id stays with the registry: callers only hand the lease
// back.
class Lease {
 public:
  Lease() = default;

  const std::string& order() const { return order_; }
  const StationID& station() const { return station_; }
  bool IsZero() const { return id_.empty(); }

 private:
  friend class LockRegistry;
  friend struct fixtures::LeaseAccess;
  Lease(std::string order, StationID station, std::string id)
      : order_(std::move(order)), station_(std::move(station)), id_(std::move(id)) {}

  std::string order_;
  StationID station_;
  std::string id_;
};

// One of the closed set of step words a process lock may name.
class ProcessStep {
 public:
  const std::string& String() const { return word_; }
  friend bool operator==(const ProcessStep&, const ProcessStep&) = default;

 private:
  friend errs::Result<ProcessStep> ParseProcessStep(std::string_view word);
  explicit ProcessStep(std::string word) : word_(std::move(word)) {}
  std::string word_;
};

// Exactly "filling", "shipping", "pickup", "status", "bulk-status",
// "cancel", "fulfillment" or "assignment"; anything else is
// validation.malformed on "step" with the value.
errs::Result<ProcessStep> ParseProcessStep(std::string_view word);

// An acquired process lock and its token.
struct ProcessLease {
  Lock lock{};
  std::string token{};
};

// The operations that act for a station refuse an empty one (validation
// .required on "stationId"); every operation refuses an invalid tenant
// ("stations: lock: %w") and an invalid order key (validation.required,
// .too_long beyond 128 bytes, .malformed with a control character, U+007F,
// U+2028 or U+2029 on "orderNumber"), in that order, before the store is
// touched. A refusal is a LockError; store faults pass through unchanged.
class LockRegistry {
 public:
  // Order locks and print leases live kOrderLockTTL, process locks
  // kProcessLockTTL. A missing store or minter throws errs::Panic.
  LockRegistry(std::shared_ptr<LockRecords> records, LeaseIDFunc mint);

  errs::Result<stations::Claim> Claim(const ctx::Context& ctx, const tenant::ID& tenant,
                                      std::string_view order, const Holder& holder,
                                      clock::Instant now) const;
  // One claim after the other; refusals become rejections, any other fault
  // ends the call with nothing reported and the claims made so far kept.
  errs::Result<BulkClaim> ClaimMany(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::span<const std::string> orders, const Holder& holder,
                                    clock::Instant now) const;
  // Only the station's own live order lock; false for anything else.
  errs::Result<bool> Release(const ctx::Context& ctx, const tenant::ID& tenant,
                             std::string_view order, const StationID& station,
                             clock::Instant now) const;
  // The count released before the first fault comes back with it in
  // released_before_fault.
  errs::Result<int> ReleaseMany(const ctx::Context& ctx, const tenant::ID& tenant,
                                std::span<const std::string> orders, const StationID& station,
                                clock::Instant now, int* released_before_fault = nullptr) const;
  // Any live record, whatever its kind and holder.
  errs::Result<bool> ForceRelease(const ctx::Context& ctx, const tenant::ID& tenant,
                                  std::string_view order, clock::Instant now) const;

  // Refused whenever the order has a live record, the same station's
  // included.
  errs::Result<Lease> ClaimLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                 std::string_view order, const Holder& holder,
                                 clock::Instant now) const;
  // A lapsed, foreign or mismatched lease is a refusal without holder.
  errs::Result<void> RenewLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                clock::Instant now, const Lease& lease) const;
  errs::Result<void> ReleaseLease(const ctx::Context& ctx, const tenant::ID& tenant,
                                  clock::Instant now, const Lease& lease) const;

  // Every live record, by order key in byte order.
  errs::Result<std::vector<Lock>> List(const ctx::Context& ctx, const tenant::ID& tenant,
                                       clock::Instant now) const;
  // Whether the order has a live record, and its view.
  errs::Result<std::pair<bool, Lock>> Held(const ctx::Context& ctx, const tenant::ID& tenant,
                                           std::string_view order, clock::Instant now) const;
  // Passes when nothing live blocks station; an empty station passes only
  // an order without live record. Never writes.
  errs::Result<void> Check(const ctx::Context& ctx, const tenant::ID& tenant,
                           std::string_view order, const StationID& station,
                           clock::Instant now) const;

  // Process locks (process_locks.cc).
  errs::Result<ProcessLease> Acquire(const ctx::Context& ctx, const tenant::ID& tenant,
                                     std::string_view order, const Holder& holder,
                                     clock::Instant now) const;
  // All or nothing: a failure releases again what this call newly took
  // (also converted order locks), under a context that ignores the caller's
  // cancellation, and returns the failure.
  errs::Result<std::vector<ProcessLease>> AcquireAll(const ctx::Context& ctx,
                                                     const tenant::ID& tenant,
                                                     std::span<const std::string> orders,
                                                     const Holder& holder,
                                                     clock::Instant now) const;
  // A lost lock (lapsed, released, another station, another token) is a
  // refusal without holder.
  errs::Result<Lock> RenewProcess(const ctx::Context& ctx, const tenant::ID& tenant,
                                  std::string_view order, const StationID& station,
                                  std::string_view token, clock::Instant now) const;
  // A lost lock is false without fault.
  errs::Result<bool> ReleaseProcess(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view order, const StationID& station,
                                    std::string_view token, clock::Instant now) const;

 private:
  // The decision of one pass on the record read: a fault (returned as it
  // is), no record (done without a write) or the record to write.
  using Decide = std::function<errs::Result<std::optional<LockRecord>>(const LockRecord& current)>;

  errs::Result<void> Attempt(const ctx::Context& ctx, const tenant::ID& tenant,
                             std::string_view order, const Decide& decide) const;
  bool Live(const LockRecord& r, clock::Instant now) const;
  std::chrono::nanoseconds TTLOf(const LockRecord& r) const;
  errs::Result<void> MatchLease(const tenant::ID& tenant, const LockRecord& r, clock::Instant now,
                                const Lease& lease) const;
  errs::Result<void> MatchProcess(const tenant::ID& tenant, std::string_view order,
                                  const LockRecord& r, const StationID& station,
                                  std::string_view token, clock::Instant now) const;

  std::shared_ptr<LockRecords> records_;
  LeaseIDFunc mint_;
  std::chrono::nanoseconds ttl_;
  std::chrono::nanoseconds process_ttl_;
};

std::unique_ptr<LockRegistry> NewLockRegistry(std::shared_ptr<LockRecords> records,
                                              LeaseIDFunc mint);

// The view of a record with the given time-to-live: since falls back to
// claimed_at, expires_at is claimed_at plus ttl.
Lock LockOf(const LockRecord& r, std::chrono::nanoseconds ttl);

}  // namespace kalvento::domain::stations
