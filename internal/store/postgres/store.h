#pragma once

// The PostgreSQL store: every pharmacy's versioned documents and its
// hash-chained journal in one database, separated by row-level security on
// the setting app.tenant, with serializable transactions and the
// runtime-owner lock. Preparing a database for the server, resetting it and
// listing a server's databases are Preparation's (preparation.h).
//
// Where things are defined:
//   store.cc          Open, the options, Close, InTx and its retry, the role
//                     check
//   scope.cc          Scoped, ScopedPipeline, ScopedWrite, Guard,
//                     GuardJournal, TransactionError,
//                     IsRetryable, HasPrivilegedMembership
//   database.cc       sealing, records, stored times (store_internal.h)
//   cursor.cc         EncodeCursor, DecodeCursor
//   ownership.{h,cc}  the runtime-owner lock: AcquireExclusiveRuntime,
//                     AssertExclusiveRuntime, the ownership state
//   pool_config.{h,cc} connection settings, plain and sealed
//   documents.{h,cc}  the Documents view (NewDocuments)
//   journal.{h,cc}    the Journal view (NewJournal)
//   raw.{h,cc}        ExportRaw, ImportRaw
//   schema.{h,cc}     the schema baseline, grants and schema verification
//   migrate.cc        Migrate
//   prepare.{h,cc}    the runtime contract shared with Migrate, the
//                     preparation and reset checks
//   preparation.{h,cc} the Preparation class: VerifyRuntime, CurrentSchema,
//                     the preparation and reset operations
//   discovery.cc      Preparation::DiscoverDatabases
// Helpers shared by these files are declared in store_internal.h;
// store_test_support.h is a test fixture with a login and schema per test.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/cipher.h"
#include "internal/store/store.h"

namespace kalvento::pg {
class Tx;
}  // namespace kalvento::pg

namespace kalvento::store::postgres {

// The database schema or the login does not satisfy what the server needs
// to run on it.
inline const errs::Error kErrRuntimeContract = errs::New(
    "postgres: the database schema and role must satisfy the runtime contract before startup");
// The login cannot set up a database itself; carries kErrRuntimeContract.
inline const errs::Error kErrSetupLogin = errs::Errorf(
    "%w: setup requires a nonadministrative login with schema USAGE and CREATE privileges",
    kErrRuntimeContract);
// The login cannot wipe the database it was asked to reset.
inline const errs::Error kErrExplicitReset = errs::New(
    "postgres: explicit reset requires authority over all database user schemas and large "
    "objects");
// Another server (or this one) already runs on the database and schema.
inline const errs::Error kErrActiveRuntime =
    errs::New("postgres: this native installation already has an active runtime");
// The server refused the user name or password.
inline const errs::Error kErrAuthenticationFailed = errs::New("postgres: authentication failed");
// A refused login: kErrAuthenticationFailed, or a server fault with SQL state
// 28P01 (invalid password) or 28000 (invalid authorization) that reached the
// caller without that wrapping. Callers decide by this, never by the states.
bool IsAuthenticationFailure(const errs::Error& err);

// A uniformly drawn number in [0, n) for n > 0; used by many threads at
// once.
using RandomFunc = std::function<std::int64_t(std::int64_t n)>;

// How the runtime-owner lock is watched: a full proof every `interval`, each
// given `deadline` to answer.
struct OwnershipTiming {
  std::chrono::milliseconds interval{1000};
  std::chrono::milliseconds deadline{5000};
};

// The option record of Open.
struct Config {
  clock::NowFunc clock;  // empty: the system clock
  RandomFunc random;     // empty: a generator seeded from the system
  std::string app_role;
  std::int32_t max_conns = 10;
  bool sealed_dsn = false;
  bool owner_runtime = false;
  OwnershipTiming ownership;
  // Pharmacy collections whose writes are announced on kDocumentChannel
  // (listener.h), for processes that keep copies of them.
  std::vector<std::string> announced;
};

using Option = std::function<void(Config&)>;

// The unprivileged runtime role that Migrate grants table rights to.
Option WithAppRole(std::string role);
// At most n pool connections; 0 or less means 10.
Option WithMaxConns(std::int32_t n);
// The login owns the schema and runs the server on it itself.
Option WithOwnerRuntime();
// The connection string comes from the sealed installation profile: nothing
// from the environment or the user's client files may add to it.
Option WithSealedDSN();
// Watches the runtime-owner lock at other intervals (tests).
Option WithOwnershipTiming(OwnershipTiming timing);
// The source of the times the store writes (default the system clock).
Option WithClock(clock::NowFunc now);
// The source of the random part of the waits between conflicting attempts
// (default a generator seeded from the system).
Option WithRandom(RandomFunc random);
// Every write of a pharmacy document in one of these collections is
// announced to the other processes on the database, committed with it.
Option WithAnnouncedCollections(std::vector<std::string> names);
// A RandomFunc over its own generator, seeded from the system.
RandomFunc SystemRandom();

namespace internal {
class Database;
class StoreAccess;
}  // namespace internal

class Store final : public store::Store, public store::RawRows, public store::Serializer {
 public:
  // A root store that was not closed is closed.
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // store::Store. Close is refused inside a transaction.
  errs::Result<void> Close() override;
  store::Documents& Documents() override;
  // Serializable, up to five attempts on serialization failures and
  // deadlocks; nested calls run fn in the same transaction.
  errs::Result<void> InTx(const ctx::Context& ctx, const TxFunc& fn) override;
  store::Journal& Journal() override;
  errs::Result<void> Migrate(const ctx::Context& ctx) override;  // migrate.cc
  store::RawRows* RawRowsLayer() override { return this; }
  store::Serializer* SerializerLayer() override { return this; }

  // store::RawRows (raw.cc).
  errs::Result<void> ExportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                               RawSink* sink) override;
  errs::Result<void> ImportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                               const RawFillFunc& fill) override;

  // store::Serializer: one lock per key for the whole store; a
  // transaction-bound store runs fn at once.
  errs::Result<void> Serialize(const ctx::Context& ctx, std::string_view key,
                               const std::function<errs::Result<void>()>& fn) override;

  // The runtime-owner lock (ownership.cc). Acquire makes this store the one
  // server on its database and schema (kErrActiveRuntime while another holds
  // it); Assert proves that it still is (kErrRuntimeOwnership otherwise).
  errs::Result<void> AcquireExclusiveRuntime(const ctx::Context& ctx);
  errs::Result<void> AssertExclusiveRuntime(const ctx::Context& ctx);

 private:
  // The component's own files reach the state behind a store through
  // internal::StoreAccess (store_internal.h); nobody else does.
  friend class internal::StoreAccess;

  // Made by Open (through StoreAccess) and InTx only.
  // A root store owns its database; a transaction-bound one borrows its
  // root's (owned is null).
  Store(std::unique_ptr<internal::Database> owned, internal::Database& db, pg::Tx* tx);

  // InTx, handing fn the transaction-bound store as what it is, so that the
  // component's own transaction work reaches its transaction without asking
  // what kind of store it was given.
  errs::Result<void> RunTx(const ctx::Context& ctx,
                           const std::function<errs::Result<void>(Store&)>& fn);

  std::unique_ptr<internal::Database> owned_db_;
  internal::Database& db_;
  pg::Tx* tx_;
  std::unique_ptr<store::Documents> documents_;
  std::unique_ptr<store::Journal> journal_;
};

// Opens a pool on the connection string and checks that the login cannot
// bypass row-level security. The store is the caller's; Close releases it.
errs::Result<std::shared_ptr<Store>> Open(const ctx::Context& ctx, std::string_view dsn,
                                          std::shared_ptr<const store::Cipher> cipher,
                                          const std::vector<Option>& options = {});

}  // namespace kalvento::store::postgres
