#pragma once

// What the files of this component share and nobody else uses: the state
// behind a store, the per-operation tenant scope, the entry checks, sealing,
// stored times, the list cursor and the conflict classification.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/pg.h"
#include "internal/store/cipher.h"
#include "internal/store/collections.h"
#include "internal/store/postgres/ownership.h"
#include "internal/store/postgres/store.h"
#include "internal/store/records.h"
#include "internal/tenant/tenant.h"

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
  Database(std::shared_ptr<pg::Pool> pool, std::shared_ptr<const store::Cipher> cipher,
           clock::NowFunc clock, bool owner_runtime, std::string app_role, std::int32_t max_conns);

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
  bool owner_runtime() const { return owner_runtime_; }
  const std::string& app_role() const { return app_role_; }
  std::int32_t max_conns() const { return max_conns_; }

 private:
  std::shared_ptr<pg::Pool> pool_;
  std::shared_ptr<const store::Cipher> cipher_;
  clock::NowFunc clock_;
  RuntimeOwnership ownership_;
  bool owner_runtime_;
  std::string app_role_;
  std::int32_t max_conns_;
};

// A time read from the database as the store returns it: UTC, truncated to
// whole microseconds.
clock::Instant StoredTime(clock::Instant t);

// The sealing context of a collection's documents: "document/<name>".
std::string DocPurpose(const Collection& collection);

// Statements of one operation.
using QueryFunc = std::function<errs::Result<void>(pg::Querier&)>;

// Runs fn with app.tenant set to the tenant: inside the store's transaction
// when it has one, else in a transaction of its own (default isolation, no
// retry, runtime ownership proved before begin and before commit). The
// outcome passes through TransactionError.
errs::Result<void> Scoped(Store& store, const ctx::Context& ctx, const tenant::ID& tenant,
                          const QueryFunc& fn);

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
