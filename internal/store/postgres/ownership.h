#pragma once

// The runtime-owner lock: one server at a time per database and schema. The
// owner keeps a session-level advisory lock on a connection of its own.
// Before every transaction (and before its commit) the store checks, without
// a round trip, that the owner session is still open and silent; the full
// proof from the lock view runs about once a second on a timer, and on every
// explicit assertion. A failed check loses ownership for good; the process
// must be restarted. The failures carry the fault database.restart_required
// around store::kErrRuntimeOwnership.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/pg.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::store::postgres::internal {

// The lock's key, computed by the session itself from its database and
// current schema.
inline constexpr const char* kRuntimeLockKeySQL =
    "hashtextextended('kalvento:native-runtime:' || current_database() || ':' || "
    "current_schema(), 0)";

// Every refusal for want of ownership: the registered fault
// database.restart_required, wrapping store::kErrRuntimeOwnership that
// callers test for.
errs::Error OwnershipLost();

class RuntimeOwnership {
 public:
  RuntimeOwnership() = default;
  ~RuntimeOwnership();
  RuntimeOwnership(const RuntimeOwnership&) = delete;
  RuntimeOwnership& operator=(const RuntimeOwnership&) = delete;

  // Takes the lock on a connection of the pool (which must allow at least
  // max_conns >= 2). A second call proves the lock already held.
  // kErrActiveRuntime while another session holds it; kErrRuntimeOwnership
  // for every other failure.
  errs::Result<void> Acquire(const ctx::Context& c, pg::Pool& pool, std::int32_t max_conns);
  // Succeeds only while ownership was taken and is still proved (a full
  // proof from the lock view).
  errs::Result<void> Assert(const ctx::Context& c);
  // The check of every transaction: succeeds when ownership was never taken,
  // fails after Release, otherwise checks the owner session without a round
  // trip (the timer proves the lock itself).
  errs::Result<void> AssertOwned(const ctx::Context& c);
  // Gives the lock and its connection up; later calls do nothing. Every
  // check fails afterwards.
  void Release();

  struct Status {
    bool closed = false;
    // Ownership was taken (it may have been lost since).
    bool owned = false;
  };
  Status Peek() const;

 private:
  struct Owner {
    explicit Owner(pg::PooledConn owned) : conn(std::move(owned)) {}
    contextlock::Mutex mu;
    pg::PooledConn conn KV_GUARDED_BY(mu);  // out of the pool's reach while owned
    std::atomic<bool> lost{false};
  };

  // A full proof asks the lock view; otherwise only the owner session's
  // socket is checked for a closed stream or a server message.
  static errs::Result<void> Prove(Owner& owner, const ctx::Context& c, bool full);
  static void GiveUp(pg::PooledConn conn);
  // The timer's task: a full proof about once a second until stopped or
  // until ownership is lost.
  static void ProveEverySecond(std::stop_token stop, std::shared_ptr<Owner> owner);

  mutable sync::Mutex mu_;  // taken before any Owner::mu, never after
  std::shared_ptr<Owner> owner_ KV_GUARDED_BY(mu_);
  std::jthread timer_;
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

}  // namespace kalvento::store::postgres::internal
