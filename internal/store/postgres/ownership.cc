#include "internal/store/postgres/ownership.h"

#include <chrono>
#include <string>
#include <utility>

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

RuntimeOwnership::~RuntimeOwnership() { Release(); }

errs::Result<void> RuntimeOwnership::Acquire(const ctx::Context& c, pg::Pool& pool,
                                             std::int32_t max_conns) {
  if (auto err = c.Err()) return errs::Fail(err);
  std::lock_guard state(mu_);
  if (closed_) return errs::Fail(store::kErrRuntimeOwnership);
  if (owner_) return Prove(*owner_, c);
  // The owner connection leaves the pool for as long as the runtime lives;
  // transactions need at least one more.
  if (max_conns < 2) return errs::Fail(store::kErrRuntimeOwnership);

  auto conn = pool.Acquire(c);
  if (!conn) return errs::Fail(store::kErrRuntimeOwnership);
  auto granted = conn->QueryRow(c, TryLockSQL());
  if (!granted || (*granted)[0].IsNull(0)) {
    GiveUp(std::move(*conn));
    return errs::Fail(store::kErrRuntimeOwnership);
  }
  auto yes = (*granted)[0].Bool(0);
  if (!yes) {
    GiveUp(std::move(*conn));
    return errs::Fail(store::kErrRuntimeOwnership);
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
    return errs::Fail(store::kErrRuntimeOwnership);
  }
  auto owner = std::make_shared<Owner>();
  owner->conn = std::move(*conn);
  owner_ = std::move(owner);
  return {};
}

errs::Result<void> RuntimeOwnership::Prove(Owner& owner, const ctx::Context& c) {
  if (owner.lost.load()) return errs::Fail(store::kErrRuntimeOwnership);
  if (auto err = c.Err()) return errs::Fail(err);
  KV_TRY(owner.mu.LockContext(c));
  struct Unlock {
    contextlock::Mutex& mu;
    ~Unlock() { mu.Unlock(); }
  } unlock{owner.mu};

  if (owner.lost.load() || !owner.conn) return errs::Fail(store::kErrRuntimeOwnership);
  if (auto err = c.Err()) return errs::Fail(err);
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
  return errs::Fail(store::kErrRuntimeOwnership);
}

errs::Result<void> RuntimeOwnership::Assert(const ctx::Context& c) {
  std::shared_ptr<Owner> owner;
  bool closed = false;
  {
    std::lock_guard state(mu_);
    owner = owner_;
    closed = closed_;
  }
  if (!owner || closed) return errs::Fail(store::kErrRuntimeOwnership);
  return Prove(*owner, c);
}

errs::Result<void> RuntimeOwnership::AssertOwned(const ctx::Context& c) {
  std::shared_ptr<Owner> owner;
  {
    std::lock_guard state(mu_);
    if (closed_) return errs::Fail(store::kErrRuntimeOwnership);
    owner = owner_;
  }
  if (!owner) return {};
  return Prove(*owner, c);
}

void RuntimeOwnership::Release() {
  std::shared_ptr<Owner> owner;
  {
    std::lock_guard state(mu_);
    if (closed_) return;
    closed_ = true;
    owner = owner_;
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
  std::lock_guard state(mu_);
  return Status{.closed = closed_, .owned = owner_ != nullptr};
}

}  // namespace internal

errs::Result<void> Store::AcquireExclusiveRuntime(const ctx::Context& ctx) {
  if (!db_ || tx_ != nullptr) return errs::Fail(store::kErrRuntimeOwnership);
  return db_->ownership().Acquire(ctx, db_->pool(), db_->max_conns());
}

errs::Result<void> Store::AssertExclusiveRuntime(const ctx::Context& ctx) {
  if (!db_) return errs::Fail(store::kErrRuntimeOwnership);
  return db_->ownership().Assert(ctx);
}

}  // namespace kalvento::store::postgres
