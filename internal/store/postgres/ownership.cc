#include "internal/store/postgres/ownership.h"

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <string>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/pg/unavailable.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres {
namespace internal {

namespace {

using namespace std::chrono_literals;

// The final unlock runs detached from the caller's cancellation, but
// bounded.
constexpr auto kUnlockTimeout = 5s;

const std::string& TryLockSQL() {
  static const std::string sql =
      std::string("SELECT pg_try_advisory_lock(") + kRuntimeLockKeySQL + ")";
  return sql;
}

const std::string& UnlockSQL() {
  static const std::string sql =
      std::string("SELECT pg_advisory_unlock(") + kRuntimeLockKeySQL + ")";
  return sql;
}

// The sessions that hold the lock, read from the lock view by any session of
// the same database and schema. The key's halves are the view's classid and
// objid as unsigned 32-bit numbers.
const std::string& HoldersSQL() {
  static const std::string sql =
      std::string("SELECT l.pid FROM pg_catalog.pg_locks l, (SELECT ") + kRuntimeLockKeySQL +
      " AS key) k WHERE l.locktype = 'advisory' AND l.mode = 'ExclusiveLock' AND l.granted "
      "AND l.objsubid = 1 "
      "AND l.database = (SELECT oid FROM pg_catalog.pg_database "
      "WHERE datname = pg_catalog.current_database()) "
      "AND l.classid = ((k.key >> 32) & 4294967295)::oid "
      "AND l.objid = (k.key & 4294967295)::oid";
  return sql;
}

// What the lock view says of the owner session.
enum class Verdict { kHeld, kLost, kUnanswered };

struct Answer {
  Verdict verdict = Verdict::kUnanswered;
  errs::Error why;  // kUnanswered: the failure that left the question open
};

// Asks a pool connection, within the deadline, whether the owner's backend
// still holds the lock.
Answer AskLockView(pg::Pool& pool, int owner_pid, std::chrono::milliseconds deadline,
                   const ctx::Context& c) {
  auto [bounded, cancel] = ctx::WithTimeout(c, deadline);
  auto rows = pool.Query(bounded, HoldersSQL());
  cancel();
  if (!rows) return Answer{.verdict = Verdict::kUnanswered, .why = rows.error()};
  for (const pg::Row& row : *rows) {
    auto pid = row.Int64(0);
    if (!pid) return Answer{.verdict = Verdict::kUnanswered, .why = pid.error()};
    if (*pid == owner_pid) return Answer{.verdict = Verdict::kHeld, .why = {}};
  }
  // Released, or taken by another session: both end this runtime's claim.
  return Answer{.verdict = Verdict::kLost, .why = {}};
}

}  // namespace

errs::Error OwnershipLost() {
  return apperr::New("database.restart_required").Wrap(store::kErrRuntimeOwnership);
}

RuntimeOwnership::~RuntimeOwnership() { Release(); }

errs::Result<void> RuntimeOwnership::Acquire(const ctx::Context& c, std::shared_ptr<pg::Pool> pool,
                                             std::int32_t max_conns) {
  if (auto err = c.Err()) return errs::Fail(err);
  sync::MutexLock state(mu_);
  if (closed_) return errs::Fail(OwnershipLost());
  if (owner_) return Prove(*owner_, c, ctx::WithoutCancel(c));
  // The owner connection leaves the pool for as long as the runtime lives;
  // transactions need at least one more.
  if (max_conns < 2 || !pool) return errs::Fail(OwnershipLost());

  auto conn = pool->Acquire(c);
  if (!conn) return errs::Fail(OwnershipLost());
  auto granted = conn->QueryRow(c, TryLockSQL());
  if (!granted || (*granted)[0].IsNull(0)) {
    GiveUp(std::move(*conn));
    return errs::Fail(OwnershipLost());
  }
  auto yes = (*granted)[0].Bool(0);
  if (!yes) {
    GiveUp(std::move(*conn));
    return errs::Fail(OwnershipLost());
  }
  if (!*yes) {
    conn->Release();
    return errs::Fail(kErrActiveRuntime);
  }
  // A context that ended as the answer arrived leaves the connection marked
  // broken: it cannot prove ownership later, so closing it (which releases the
  // lock) is the only honest outcome.
  if (conn->conn().IsBroken() || conn->conn().BackendPID() <= 0) {
    GiveUp(std::move(*conn));
    return errs::Fail(OwnershipLost());
  }
  const int pid = conn->conn().BackendPID();
  auto owner = std::make_shared<Owner>(std::move(*conn));
  owner->pid = pid;
  owner->pool = std::move(pool);
  owner->timing = timing_;
  owner_ = owner;
  timer_ = std::jthread(ProveOnTimer, std::move(owner));
  return {};
}

void RuntimeOwnership::ProveOnTimer(std::stop_token stop, std::shared_ptr<Owner> owner) {
  // The proof in flight ends with the timer, not after its deadline.
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  std::stop_callback end(stop, [cancel = cancel] { cancel(); });
  sync::Mutex mu;
  std::condition_variable_any cv;
  sync::MutexLock lock(mu);
  while (!owner->lost.load()) {
    if (cv.wait_for(lock, stop, owner->timing.interval, [] { return false; })) return;
    if (stop.stop_requested()) return;
    try {
      // An unanswered proof is asked again next time; a loss ends the loop.
      errs::Discard(Prove(*owner, c, c));
    } catch (...) {
      // A proof that cannot even run counts as a failed one.
      owner->lost.store(true);
    }
  }
}

errs::Result<void> RuntimeOwnership::CheckSession(Owner& owner, const ctx::Context& c) {
  if (owner.lost.load()) return errs::Fail(OwnershipLost());
  if (auto err = c.Err()) return errs::Fail(err);
  KV_TRY(owner.mu.LockContext(c));
  sync::ScopedLock lock(owner.mu, sync::kAdoptLock);

  if (owner.lost.load() || !owner.conn) return errs::Fail(OwnershipLost());
  if (auto err = c.Err()) return errs::Fail(err);
  // A session the server ended, or one the server sent anything to while
  // it sat idle, no longer holds the lock.
  if (!owner.conn.conn().CheckIdleHealth()) {
    owner.lost.store(true);
    return errs::Fail(OwnershipLost());
  }
  return {};
}

errs::Result<void> RuntimeOwnership::Prove(Owner& owner, const ctx::Context& c,
                                           const ctx::Context& ask) {
  KV_TRY(CheckSession(owner, c));
  const Answer answer = AskLockView(*owner.pool, owner.pid, owner.timing.deadline, ask);
  switch (answer.verdict) {
    case Verdict::kHeld:
      // The session may have ended while the view was read.
      KV_TRY(CheckSession(owner, c));
      if (auto err = c.Err()) return errs::Fail(err);
      return {};
    case Verdict::kLost:
      owner.lost.store(true);
      return errs::Fail(OwnershipLost());
    case Verdict::kUnanswered:
      break;
  }
  if (owner.lost.load()) return errs::Fail(OwnershipLost());
  // Neither proved nor disproved: the database does not answer in time.
  return errs::Fail(pg::MarkUnavailable(
      errs::Errorf("postgres: the runtime lock could not be proved: %v", answer.why)));
}

errs::Result<void> RuntimeOwnership::Assert(const ctx::Context& c) {
  std::shared_ptr<Owner> owner;
  bool closed = false;
  {
    sync::MutexLock state(mu_);
    owner = owner_;
    closed = closed_;
  }
  if (!owner || closed) return errs::Fail(OwnershipLost());
  return Prove(*owner, c, ctx::WithoutCancel(c));
}

errs::Result<void> RuntimeOwnership::AssertOwned(const ctx::Context& c) {
  std::shared_ptr<Owner> owner;
  {
    sync::MutexLock state(mu_);
    if (closed_) return errs::Fail(OwnershipLost());
    owner = owner_;
  }
  if (!owner) return {};
  return CheckSession(*owner, c);
}

void RuntimeOwnership::Release() {
  std::shared_ptr<Owner> owner;
  std::jthread timer;
  {
    sync::MutexLock state(mu_);
    if (closed_) return;
    closed_ = true;
    owner = owner_;
    timer = std::move(timer_);
  }
  if (timer.joinable()) {
    timer.request_stop();
    timer.join();
  }
  if (!owner) return;
  owner->mu.Lock();
  owner->lost.store(true);
  if (owner->conn) GiveUp(std::move(owner->conn));
  owner->mu.Unlock();
}

void RuntimeOwnership::GiveUp(pg::PooledConn conn) {
  std::unique_ptr<pg::Conn> detached = conn.Detach();
  if (!detached) return;
  auto [bounded, cancel] = ctx::WithTimeout(ctx::Background(), kUnlockTimeout);
  errs::Discard(detached->Query(bounded, UnlockSQL()));
  cancel();
  // Ending the session drops whatever session lock it still holds.
  detached->Close();
}

RuntimeOwnership::Status RuntimeOwnership::Peek() const {
  sync::MutexLock state(mu_);
  return Status{.closed = closed_, .owned = owner_ != nullptr};
}

}  // namespace internal

errs::Result<void> Store::AcquireExclusiveRuntime(const ctx::Context& ctx) {
  if (tx_ != nullptr) return errs::Fail(internal::OwnershipLost());
  return db_.ownership().Acquire(ctx, db_.shared_pool(), db_.max_conns());
}

errs::Result<void> Store::AssertExclusiveRuntime(const ctx::Context& ctx) {
  return db_.ownership().Assert(ctx);
}

}  // namespace kalvento::store::postgres
