#include "internal/store/postgres/ownership.h"

#include <chrono>
#include <string>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres {
namespace internal {

namespace {

using namespace std::chrono_literals;

// Proofs and the final unlock run detached from the caller's cancellation,
// so that an abandoned request does not count as a lost lock, but bounded.
constexpr auto kOwnerQueryTimeout = 5s;
// How often the timer proves the lock from the lock view.
constexpr auto kProofInterval = 1s;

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

// Whether this very session holds the lock, read from the lock view. The
// key's halves are the view's classid and objid as unsigned 32-bit numbers.
const std::string& HeldSQL() {
  static const std::string sql = std::string(
                                     "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_locks l "
                                     "WHERE l.locktype = 'advisory' AND l.mode = "
                                     "'ExclusiveLock' AND l.granted AND l.objsubid = 1 "
                                     "AND l.pid = pg_catalog.pg_backend_pid() "
                                     "AND l.classid = ((k.key >> 32) & 4294967295)::oid "
                                     "AND l.objid = (k.key & 4294967295)::oid) "
                                     "FROM (SELECT ") +
                                 kRuntimeLockKeySQL + " AS key) k";
  return sql;
}

}  // namespace

errs::Error OwnershipLost() {
  return apperr::New("database.restart_required").Wrap(store::kErrRuntimeOwnership);
}

RuntimeOwnership::~RuntimeOwnership() { Release(); }

errs::Result<void> RuntimeOwnership::Acquire(const ctx::Context& c, pg::Pool& pool,
                                             std::int32_t max_conns) {
  if (auto err = c.Err()) return errs::Fail(err);
  sync::MutexLock state(mu_);
  if (closed_) return errs::Fail(OwnershipLost());
  if (owner_) return Prove(*owner_, c, true);
  // The owner connection leaves the pool for as long as the runtime lives;
  // transactions need at least one more.
  if (max_conns < 2) return errs::Fail(OwnershipLost());

  auto conn = pool.Acquire(c);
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
  if (conn->conn().IsBroken()) {
    GiveUp(std::move(*conn));
    return errs::Fail(OwnershipLost());
  }
  auto owner = std::make_shared<Owner>(std::move(*conn));
  owner_ = owner;
  timer_ = std::jthread(ProveEverySecond, std::move(owner));
  return {};
}

void RuntimeOwnership::ProveEverySecond(std::stop_token stop, std::shared_ptr<Owner> owner) {
  sync::Mutex mu;
  std::condition_variable_any cv;
  sync::MutexLock lock(mu);
  while (!owner->lost.load()) {
    if (cv.wait_for(lock, stop, kProofInterval, [] { return false; })) return;
    if (stop.stop_requested()) return;
    try {
      errs::Discard(Prove(*owner, ctx::Background(), true));
    } catch (...) {
      // A proof that cannot even run counts as a failed one.
      owner->lost.store(true);
    }
  }
}

errs::Result<void> RuntimeOwnership::Prove(Owner& owner, const ctx::Context& c, bool full) {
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
  if (!full) return {};
  auto [bounded, cancel] = ctx::WithTimeout(ctx::WithoutCancel(c), kOwnerQueryTimeout);
  auto held = owner.conn.QueryRow(bounded, HeldSQL());
  cancel();
  if (held && !(*held)[0].IsNull(0)) {
    if (auto yes = (*held)[0].Bool(0); yes && *yes) {
      if (auto err = c.Err()) return errs::Fail(err);
      return {};
    }
  }
  owner.lost.store(true);
  return errs::Fail(OwnershipLost());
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
  return Prove(*owner, c, true);
}

errs::Result<void> RuntimeOwnership::AssertOwned(const ctx::Context& c) {
  std::shared_ptr<Owner> owner;
  {
    sync::MutexLock state(mu_);
    if (closed_) return errs::Fail(OwnershipLost());
    owner = owner_;
  }
  if (!owner) return {};
  return Prove(*owner, c, false);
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
  auto [bounded, cancel] = ctx::WithTimeout(ctx::Background(), kOwnerQueryTimeout);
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
  if (!db_ || tx_ != nullptr) return errs::Fail(internal::OwnershipLost());
  return db_->ownership().Acquire(ctx, db_->pool(), db_->max_conns());
}

errs::Result<void> Store::AssertExclusiveRuntime(const ctx::Context& ctx) {
  if (!db_) return errs::Fail(internal::OwnershipLost());
  return db_->ownership().Assert(ctx);
}

}  // namespace kalvento::store::postgres
