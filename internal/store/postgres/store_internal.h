#pragma once

// What the files of this component share and nobody else uses: the state
// behind a store, the per-operation tenant scope, the entry checks, sealing,
// stored times, the list cursor and the conflict classification.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/contextlock/keyed.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/pg.h"
#include "internal/platform/workers/workers.h"
#include "internal/store/cipher.h"
#include "internal/store/collections.h"
#include "internal/store/postgres/memo.h"
#include "internal/store/postgres/ownership.h"
#include "internal/store/postgres/store.h"
#include "internal/store/records.h"

namespace kalvento::store::postgres::internal {

// A document row as scanned by listings and lookups.
struct DocumentRow {
  std::string id;
  std::string payload;  // as stored: sealed for encrypted collections
  std::int64_t version = 0;
  clock::Instant created{};
  clock::Instant updated{};
};

// The state shared by a root store and every transaction-bound store made
// from it.
class Database {
 public:
  // config's clock and random source must be set or empty (the system's).
  Database(std::shared_ptr<pg::Pool> pool, std::shared_ptr<const store::Cipher> cipher,
           Config config);

  // The time to write: the clock's reading in UTC, truncated to whole
  // microseconds.
  clock::Instant Now() const;

  // The bytes to store for a payload: sealed for encrypted collections, else
  // unchanged ("postgres: seal %s: %w").
  errs::Result<std::string> Seal(const tenant::ID& tenant, const Collection& collection,
                                 std::string_view payload) const;
  // The plaintext of stored bytes ("postgres: open %s: %w").
  errs::Result<std::string> Unseal(const tenant::ID& tenant, const Collection& collection,
                                   std::string_view stored) const;
  // The record of a scanned row, its payload opened and its times normalised.
  errs::Result<store::Record> RecordOf(const tenant::ID& tenant, const Collection& collection,
                                       const DocumentRow& row) const;

  pg::Pool& pool() const { return *pool_; }
  const std::shared_ptr<pg::Pool>& shared_pool() const { return pool_; }
  const store::Cipher& cipher() const { return *cipher_; }
  RuntimeOwnership& ownership() { return ownership_; }
  bool owner_runtime() const { return config_.owner_runtime; }
  const std::string& app_role() const { return config_.app_role; }
  std::int32_t max_conns() const { return config_.max_conns; }
  // Whether other processes hear of writes of the document: every platform
  // document, and pharmacy documents of the announced collections.
  bool Announced(const tenant::ID& tenant, std::string_view collection) const {
    if (tenant.IsPlatform()) return true;
    for (const std::string& name : config_.announced) {
      if (name == collection) return true;
    }
    return false;
  }
  const RandomFunc& random() const { return config_.random; }
  // Hints for skipping work the database proves unchanged (see memo.h).
  DocumentMemo& document_memo() const { return document_memo_; }
  JournalMemo& journal_memo() const { return journal_memo_; }
  // The locks of store::Serializer, shared by every view of the store.
  contextlock::KeyedMutex& serial() { return serial_; }
  // The threads that check journal entries and read the next batches
  // while a verification goes on.
  workers::Pool& chain_checks() const { return chain_checks_; }
  workers::Pool& chain_reads() const { return chain_reads_; }

 private:
  std::shared_ptr<pg::Pool> pool_;
  std::shared_ptr<const store::Cipher> cipher_;
  Config config_;
  RuntimeOwnership ownership_;
  mutable DocumentMemo document_memo_;
  mutable JournalMemo journal_memo_;
  contextlock::KeyedMutex serial_;
  mutable workers::Pool chain_checks_;
  mutable workers::Pool chain_reads_;
};

// The state behind a store, for the component's own files: the shared
// database of a store and the open transaction of a transaction-bound one.
class StoreAccess {
 public:
  static Database& Db(const Store& store) { return store.db_; }
  // nullptr on a root store.
  static pg::Tx* Tx(const Store& store) { return store.tx_; }
  // store.InTx with fn given the transaction itself: the same attempts,
  // retries and ownership checks, and a nested call runs in the open one.
  static errs::Result<void> InTx(Store& store, const ctx::Context& ctx,
                                 const std::function<errs::Result<void>(pg::Tx&)>& fn) {
    return store.RunTx(ctx, [&fn](Store& bound) { return fn(*bound.tx_); });
  }
  // A root store over the database, closed with it.
  static std::shared_ptr<Store> NewRoot(std::unique_ptr<Database> db) {
    Database& borrowed = *db;
    return std::shared_ptr<Store>(new Store(std::move(db), borrowed, nullptr));
  }
};

// A time read from the database as the store returns it: UTC, truncated to
// whole microseconds.
clock::Instant StoredTime(clock::Instant t);

// Statements of one operation.
using QueryFunc = std::function<errs::Result<void>(pg::Querier&)>;

// Runs fn with app.tenant set to the tenant: inside the store's transaction
// when it has one, else in a transaction of its own (default isolation, no
// retry, runtime ownership checked before begin and before commit). The
// outcome passes through TransactionError.
errs::Result<void> Scoped(Store& store, const ctx::Context& ctx, const tenant::ID& tenant,
                          const QueryFunc& fn);

// Runs the statements with app.tenant set to the tenant, in one round trip:
// inside the store's transaction when it has one, else as one implicit
// transaction of their own (runtime ownership checked first), committed
// when all succeed and rolled back by the first failure. One Rows per
// statement; the outcome passes through TransactionError.
errs::Result<std::vector<pg::Rows>> ScopedPipeline(Store& store, const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   std::span<const pg::Statement> statements);

// The second step of a scoped write. It sees the rows of the first
// statements and returns the statements that run together with the commit;
// it may run more statements on q first (to classify a failure), and its
// fault rolls the write back.
using ThenFunc = std::function<errs::Result<std::vector<pg::Statement>>(
    pg::Querier& q, std::vector<pg::Rows>& first)>;
// A write in two round trips: the scope and `first` (in a transaction begun
// in the same round trip unless the store has one), then what `then`
// returns together with the commit. Runtime ownership is checked before
// each round trip; second receives the rows of then's statements. The
// outcome passes through TransactionError.
errs::Result<void> ScopedWrite(Store& store, const ctx::Context& ctx, const tenant::ID& tenant,
                               std::span<const pg::Statement> first, const ThenFunc& then,
                               std::vector<pg::Rows>* second = nullptr);

// Entry checks of document operations: tenant, collection, not the journal
// collection, live context.
errs::Result<void> Guard(const ctx::Context& ctx, const tenant::ID& tenant,
                         const Collection& collection);
// Entry checks of journal and raw-row operations: tenant, live context.
errs::Result<void> GuardJournal(const ctx::Context& ctx, const tenant::ID& tenant);

// Whether err holds a serialization failure (40001) or a deadlock (40P01).
bool IsRetryable(const errs::Error& err);
// A retryable failure that does not yet carry store::kErrTxConflict becomes
// "%w: %w" of that sentinel and the failure; anything else, and the absent
// error, pass unchanged.
errs::Error TransactionError(const errs::Error& err);
errs::Result<void> TransactionError(errs::Result<void> outcome);

// The list cursor: creation time and id of the last record of a page.
std::string EncodeCursor(clock::Instant created, std::string_view id);
struct Cursor {
  clock::Instant created{};
  std::string id;
};
// An empty text is no cursor; an unusable one gives "postgres: %w: unusable
// cursor" with store::kErrNotFound.
errs::Result<std::optional<Cursor>> DecodeCursor(std::string_view text);

// Whether the current login is a member (directly, indirectly or as itself)
// of a role that is superuser, bypasses row-level security, or may create
// databases, create roles or replicate.
errs::Result<bool> HasPrivilegedMembership(const ctx::Context& ctx, pg::Querier& q);

// The document and journal views of a store, made once per store (defined
// in documents.cc and journal.cc).
std::unique_ptr<store::Documents> NewDocuments(Store& store);
std::unique_ptr<store::Journal> NewJournal(Store& store);

}  // namespace kalvento::store::postgres::internal
