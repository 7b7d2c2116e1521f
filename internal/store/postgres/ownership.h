#pragma once

// The runtime-owner lock: one server at a time per database and schema. The
// owner keeps a session-level advisory lock on a connection of its own and
// proves before every transaction (and before its commit) that it still
// holds it. A failed proof loses ownership for good; the process must be
// restarted.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/pg.h"

namespace kalvento::store::postgres::internal {

// The lock's key, computed by the session itself from its database and
// current schema.
inline constexpr const char* kRuntimeLockKeySQL =
    "hashtextextended('kalvento:native-runtime:' || current_database() || ':' || "
    "current_schema(), 0)";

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
  // Succeeds only while ownership was taken and is still proved.
  errs::Result<void> Assert(const ctx::Context& c);
  // The check of every transaction: succeeds when ownership was never taken,
  // fails after Release, otherwise proves the lock.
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
    contextlock::Mutex mu;  // serializes all use of conn
    pg::PooledConn conn;    // out of the pool's reach while owned
    std::atomic<bool> lost{false};
  };

  static errs::Result<void> Prove(Owner& owner, const ctx::Context& c);
  static void GiveUp(pg::PooledConn conn);

  mutable std::mutex mu_;  // taken before any Owner::mu, never after
  std::shared_ptr<Owner> owner_;
  bool closed_ = false;
};

}  // namespace kalvento::store::postgres::internal
