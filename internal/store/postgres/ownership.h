#pragma once

// The runtime-owner lock: one server at a time per database and schema. The
// owner keeps a session-level advisory lock on a connection of its own.
// Before every transaction (and before its commit) the store checks, without
// a round trip, that the owner session is still open and silent; the full
// proof runs on a timer and on every explicit assertion.
//
// The owner session only ever holds the lock: it runs no statement after
// taking it, so that no stalled statement can cost the session (and with it
// the lock). A full proof asks PostgreSQL's lock view from another
// connection of the pool which session holds the lock. The lock is lost only
// on evidence: the owner session closed or was ended by the server, or the
// lock view shows it released or held by another session. A proof that gets
// no answer in time (a database that stalls, a pool with no connection to
// spare) proves nothing either way: ownership stays, and the next proof asks
// again on a fresh connection. Once lost, ownership is lost for good; the
// process must be restarted. The failures carry the fault
// database.restart_required around store::kErrRuntimeOwnership.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/pg.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/postgres/store.h"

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
  explicit RuntimeOwnership(OwnershipTiming timing = {}) : timing_(timing) {}
  ~RuntimeOwnership();
  RuntimeOwnership(const RuntimeOwnership&) = delete;
  RuntimeOwnership& operator=(const RuntimeOwnership&) = delete;

  // Takes the lock on a connection of the pool (which must allow at least
  // max_conns >= 2). A second call proves the lock already held.
  // kErrActiveRuntime while another session holds it; kErrRuntimeOwnership
  // for every other failure.
  errs::Result<void> Acquire(const ctx::Context& c, std::shared_ptr<pg::Pool> pool,
                             std::int32_t max_conns);
  // Succeeds only while ownership was taken and is still proved (a full
  // proof from the lock view). A proof that got no answer in time fails with
  // the database's unavailability, and ownership stays.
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
    int pid = 0;                            // the owner session's backend
    std::shared_ptr<pg::Pool> pool;
    OwnershipTiming timing;
    std::atomic<bool> lost{false};
  };

  // The check without a round trip: the owner session's socket shows no
  // closed stream and no server message. Marks the loss when it does.
  static errs::Result<void> CheckSession(Owner& owner, const ctx::Context& c);
  // CheckSession, then the lock view asked on a pool connection under ask
  // (the caller's context without its cancellation, so that an abandoned
  // request proves nothing either way, or the timer's own).
  static errs::Result<void> Prove(Owner& owner, const ctx::Context& c, const ctx::Context& ask);
  static void GiveUp(pg::PooledConn conn);
  // The timer's task: a full proof every interval until stopped or until
  // ownership is lost.
  static void ProveOnTimer(std::stop_token stop, std::shared_ptr<Owner> owner);

  const OwnershipTiming timing_;
  mutable sync::Mutex mu_;  // taken before any Owner::mu, never after
  std::shared_ptr<Owner> owner_ KV_GUARDED_BY(mu_);
  std::jthread timer_;
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

}  // namespace kalvento::store::postgres::internal
