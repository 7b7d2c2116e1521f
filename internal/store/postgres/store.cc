/*
 * Opens a store on a PostgreSQL pool, refuses logins that could bypass row-level security, and
 * runs callers' functions in serializable transactions with retries. Open folds the options into
 * one Config, builds the pool, checks the role and only then hands the shared Database to a root
 * store. RunTx makes a short-lived Store for each attempt, which borrows that Database and carries
 * the open transaction. Whether tx_ is null decides how closing, serializing and nesting behave.
 */
#include "internal/store/postgres/store.h"

#include <chrono>
#include <mutex>
#include <random>
#include <utility>

#include "internal/platform/sync/sync.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/pool_config.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxAttempts = 5;

// The wait before attempt n + 1: half of 20ms * 2^(n-1), plus up to as much
// again drawn at random, so that conflicting writers drift apart.
std::chrono::nanoseconds ConflictDelay(int n, const RandomFunc& random) {
  // For n = 1 the base is 20ms and half of it 10ms, so the wait lies in [10, 20) ms; for n = 4 the
  // base is 160ms and the wait lies in [80, 160) ms. n must be at least 1, because the shift count
  // is n - 1.
  const std::chrono::nanoseconds base = 20ms * (std::int64_t{1} << (n - 1));
  const std::chrono::nanoseconds half = base / 2;
  std::int64_t drawn = random(half.count());
  // The source can be a caller's own function, so a draw outside [0, half) counts as 0: with half
  // = 40ms, a draw of 40ms gives a wait of 40ms, not 80ms.
  if (drawn < 0 || drawn >= half.count()) drawn = 0;
  return half + std::chrono::nanoseconds(drawn);
}

errs::Result<void> VerifyRole(const ctx::Context& ctx, pg::Pool& pool, bool owner_runtime) {
  // An owner login is judged by its memberships, its own role included, and INHERIT alone does not
  // refuse it. Other logins are judged below by the attributes of their own role.
  if (owner_runtime) {
    KV_ASSIGN_OR_RETURN(pg::PooledConn conn, pool.Acquire(ctx));
    KV_ASSIGN_OR_RETURN(bool privileged, internal::HasPrivilegedMembership(ctx, conn));
    if (privileged) return errs::Fail(kErrSetupLogin);
    return {};
  }
  struct Role {
    std::string name;
    bool super = false;
    bool bypass = false;
    bool inherit = false;
  };
  auto read = [&]() -> errs::Result<Role> {
    KV_ASSIGN_OR_RETURN(pg::Rows rows,
                        pool.QueryRow(ctx,
                                      "SELECT rolname, rolsuper, rolbypassrls, rolinherit "
                                      "FROM pg_catalog.pg_roles WHERE rolname = current_user"));
    Role role;
    KV_ASSIGN_OR_RETURN(role.name, rows[0].Text(0));
    KV_ASSIGN_OR_RETURN(role.super, rows[0].Bool(1));
    KV_ASSIGN_OR_RETURN(role.bypass, rows[0].Bool(2));
    KV_ASSIGN_OR_RETURN(role.inherit, rows[0].Bool(3));
    return role;
  };
  auto role = read();
  if (!role) {
    return errs::Fail(errs::Errorf("postgres: cannot read the current role: %w", role.error()));
  }
  if (role->super || role->bypass) {
    return errs::Fail(errs::Errorf(
        "%w: connected as %q, which bypasses row-level security (superuser=%t bypassrls=%t); the "
        "pharmacy boundary is a database rule, so the server must connect as an unprivileged "
        "role",
        kErrRuntimeContract, role->name, role->super, role->bypass));
  }
  if (role->inherit) {
    return errs::Fail(errs::Errorf(
        "%w: role %q is INHERIT; it can pick up the privileges of any role it is a member of, "
        "including one that bypasses row-level security. The role must be declared NOINHERIT",
        kErrRuntimeContract, role->name));
  }
  return {};
}

}  // namespace

Option WithAnnouncedCollections(std::vector<std::string> names) {
  // Assigns a copy, so one Option can be applied to several Configs. A second option of this kind
  // replaces the list and does not add to it.
  return [names = std::move(names)](Config& c) { c.announced = names; };
}

Option WithAppRole(std::string role) {
  return [role = std::move(role)](Config& c) { c.app_role = role; };
}
Option WithMaxConns(std::int32_t n) {
  return [n](Config& c) { c.max_conns = n; };
}
Option WithOwnerRuntime() {
  return [](Config& c) { c.owner_runtime = true; };
}
Option WithSealedDSN() {
  return [](Config& c) { c.sealed_dsn = true; };
}
Option WithOwnershipTiming(OwnershipTiming timing) {
  return [timing](Config& c) { c.ownership = timing; };
}
Option WithClock(clock::NowFunc now) {
  return [now = std::move(now)](Config& c) { c.clock = now; };
}
Option WithRandom(RandomFunc random) {
  return [random = std::move(random)](Config& c) { c.random = random; };
}

// The generator sits behind a shared_ptr because std::function needs a copyable target and a mutex
// cannot be copied; copies of the returned function take turns on one engine.
RandomFunc SystemRandom() {
  struct Source {
    sync::Mutex mu;
    std::mt19937_64 engine KV_GUARDED_BY(mu){std::random_device{}()};
  };
  return [source = std::make_shared<Source>()](std::int64_t n) {
    // Both bounds are inclusive, hence n - 1: n = 10 draws from 0 to 9.
    std::uniform_int_distribution<std::int64_t> draw(0, n - 1);
    sync::MutexLock lock(source->mu);
    return draw(source->engine);
  };
}

errs::Result<std::shared_ptr<Store>> Open(const ctx::Context& ctx, std::string_view dsn,
                                          std::shared_ptr<const store::Cipher> cipher,
                                          const std::vector<Option>& options) {
  if (!cipher) {
    return errs::Fail(
        errs::New("postgres: a cipher is required — the seam encrypts, callers do not"));
  }
  if (dsn.empty()) return errs::Fail(errs::New("postgres: no connection string"));

  Config config;
  for (const Option& option : options) {
    if (option) option(config);
  }
  if (config.max_conns <= 0) config.max_conns = 10;
  // RunTx calls this source without testing it, and calling an empty std::function throws.
  if (!config.random) config.random = SystemRandom();

  auto parsed = internal::ParsePoolConfig(dsn, config.sealed_dsn);
  if (!parsed) {
    return errs::Fail(errs::Errorf("postgres: connection string: %w", parsed.error()));
  }
  // Set after parsing, so the pool size comes from the options and the application name is fixed,
  // whatever the string held.
  parsed->pool.max_conns = config.max_conns;
  parsed->conn.Set("application_name", "kalvento-server");
  if (auto resolved = internal::ResolveHost(*parsed); !resolved) {
    return errs::Fail(errs::Errorf("postgres: open: %w", resolved.error()));
  }
  auto pool = pg::Pool::New(ctx, std::move(parsed->conn), std::move(parsed->pool));
  if (!pool) return errs::Fail(errs::Errorf("postgres: open: %w", pool.error()));

  auto db = std::make_unique<internal::Database>(*pool, std::move(cipher), std::move(config));
  // The pool is already open here but no Store exists to close it, so a refused role has to close
  // it before returning.
  if (auto role = VerifyRole(ctx, **pool, config.owner_runtime); !role) {
    (*pool)->Close();
    return errs::Fail(role.error());
  }
  return internal::StoreAccess::NewRoot(std::move(db));
}

Store::Store(std::unique_ptr<internal::Database> owned, internal::Database& db, pg::Tx* tx)
    : owned_db_(std::move(owned)), db_(db), tx_(tx) {
  documents_ = internal::NewDocuments(*this);
  journal_ = internal::NewJournal(*this);
}

Store::~Store() {
  if (tx_ == nullptr) errs::Discard(Close());
}

errs::Result<void> Store::Close() {
  if (tx_ != nullptr) return errs::Fail(errs::New("postgres: Close inside a transaction"));
  db_.ownership().Release();
  db_.pool().Close();
  db_.cipher().WipeCachedKeys();
  return {};
}

store::Documents& Store::Documents() { return *documents_; }

errs::Result<void> Store::Serialize(const ctx::Context& ctx, std::string_view key,
                                    const std::function<errs::Result<void>()>& fn) {
  // No key lock is taken here, so a caller that needs the key must call Serialize on the root
  // store and open its transaction inside fn.
  if (tx_ != nullptr) return fn();
  return db_.serial().Run(ctx, key, fn);
}

store::Journal& Store::Journal() { return *journal_; }

errs::Result<void> Store::InTx(const ctx::Context& ctx, const TxFunc& fn) {
  return RunTx(ctx, [&fn](Store& bound) { return fn(bound); });
}

errs::Result<void> Store::RunTx(const ctx::Context& ctx,
                                const std::function<errs::Result<void>(Store&)>& fn) {
  // A nested call neither commits nor retries. Its conflict travels out through the outer fn to
  // the loop below, which reruns the outer function as a whole.
  if (tx_ != nullptr) return internal::TransactionError(fn(*this));

  auto attempt = [&]() -> errs::Result<void> {
    KV_TRY(db_.ownership().AssertOwned(ctx));
    // Every exit before the commit rolls back (pg::Tx's own rule).
    auto tx = db_.pool().Begin(ctx, {.isolation = pg::TxOptions::Isolation::kSerializable});
    if (!tx) return errs::Fail(errs::Errorf("postgres: begin: %w", tx.error()));

    {
      // The bound store lives only in this block and is gone before the commit, so fn must not
      // keep a reference to it.
      Store bound(nullptr, db_, &*tx);
      KV_TRY(fn(bound));
    }
    // Asserted again because ownership may have been lost while fn ran; failing here leaves the
    // work uncommitted.
    KV_TRY(db_.ownership().AssertOwned(ctx));
    // PostgreSQL can report a serialization failure as late as COMMIT. Wrapping with %w keeps its
    // SQL state visible to IsRetryable, so the whole attempt is run again.
    if (auto done = tx->Commit(ctx); !done) {
      return errs::Fail(errs::Errorf("postgres: commit: %w", done.error()));
    }
    return {};
  };

  errs::Error last;
  // fn can run up to five times, so whatever it changes outside the transaction must bear
  // repetition.
  for (int n = 1; n <= kMaxAttempts; ++n) {
    if (n > 1) {
      if (auto err = ctx::Sleep(ctx, ConflictDelay(n - 1, db_.random()))) return errs::Fail(err);
    }
    auto outcome = attempt();
    if (outcome || !internal::IsRetryable(outcome.error())) {
      return internal::TransactionError(std::move(outcome));
    }
    last = outcome.error();
  }
  return errs::Fail(internal::TransactionError(
      errs::Errorf("postgres: %d attempts all conflicted: %w", kMaxAttempts, last)));
}

}  // namespace kalvento::store::postgres
