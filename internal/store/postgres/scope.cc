/*
 * Runs statements with app.tenant set to one tenant, the value the row-level security policies
 * compare with each row. Scoped, ScopedPipeline and ScopedWrite each take one of two paths: in a
 * store that carries a transaction they set the scope there and leave the commit to whoever began
 * it, otherwise they assert ownership and work through the pool. Their errors pass through
 * TransactionError, which marks retryable ones as conflicts. Guard and GuardJournal check the
 * arguments and the context without a query.
 */
#include "internal/store/errors.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/tenant_check.h"

namespace kalvento::store::postgres::internal {

namespace {

// app.tenant lives as long as the transaction, so it never reaches the next
// user of a pooled connection.
constexpr std::string_view kSetScopeSQL = "SELECT set_config('app.tenant', $1, true)";

errs::Error ScopeError(const errs::Error& err) {
  return errs::Errorf("postgres: set the pharmacy scope: %w", err);
}

// The scope statement followed by the given ones.
std::vector<pg::Statement> WithScope(const tenant::ID& tenant,
                                     std::span<const pg::Statement> statements) {
  std::vector<pg::Statement> all;
  all.reserve(statements.size() + 1);
  // The scope must come first: the policies need it for the statements that follow, and
  // BeginScoped and AfterScope drop the result at index 0 as the scope's own.
  all.push_back({kSetScopeSQL, {tenant.String()}});
  all.insert(all.end(), statements.begin(), statements.end());
  return all;
}

errs::Result<void> SetScope(const ctx::Context& ctx, pg::Querier& q, const tenant::ID& tenant) {
  auto set = q.Exec(ctx, kSetScopeSQL, {tenant.String()});
  if (!set) return errs::Fail(ScopeError(set.error()));
  return {};
}

// Begins a transaction with the scope set and the statements run, in one
// round trip; rows excludes the scope's own.
errs::Result<pg::Tx> BeginScoped(Database& db, const ctx::Context& ctx, const tenant::ID& tenant,
                                 std::span<const pg::Statement> statements,
                                 std::vector<pg::Rows>* rows) {
  // Asserted before a connection is acquired, so a failed check takes nothing from the pool.
  KV_TRY(db.ownership().AssertOwned(ctx));
  auto conn = db.pool().Acquire(ctx);
  if (!conn) return errs::Fail(errs::Errorf("postgres: begin: %w", conn.error()));
  std::vector<pg::Rows> out;
  auto tx = pg::Tx::BeginWith(ctx, std::move(*conn), {}, WithScope(tenant, statements), &out);
  if (!tx) return errs::Fail(tx.error());
  if (rows != nullptr) {
    rows->clear();
    // Starts at 1 to skip the row of set_config: two statements give three results, of which the
    // last two are passed on.
    for (std::size_t i = 1; i < out.size(); ++i) rows->push_back(std::move(out[i]));
  }
  return std::move(*tx);
}

errs::Result<void> ScopedOwnTx(Store& store, const ctx::Context& ctx, const tenant::ID& tenant,
                               const QueryFunc& fn) {
  Database& db = StoreAccess::Db(store);
  KV_ASSIGN_OR_RETURN(pg::Tx tx, BeginScoped(db, ctx, tenant, {}, nullptr));
  KV_TRY(fn(tx));
  // fn may have taken a while, so ownership is asserted again just before the commit; if it is
  // lost, the function returns without committing.
  KV_TRY(db.ownership().AssertOwned(ctx));
  if (auto done = tx.Commit(ctx); !done) {
    return errs::Fail(errs::Errorf("postgres: commit: %w", done.error()));
  }
  return {};
}

// Rows of a pipeline that began with the scope, without the scope's own.
std::vector<pg::Rows> AfterScope(std::vector<pg::Rows> rows) {
  // An empty result has no scope entry, and erasing from an empty vector would be undefined.
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

}  // namespace

errs::Result<void> Scoped(Store& store, const ctx::Context& ctx, const tenant::ID& tenant,
                          const QueryFunc& fn) {
  if (pg::Tx* tx = StoreAccess::Tx(store)) {
    auto outcome = SetScope(ctx, *tx, tenant);
    // fn runs only once the scope is set. Otherwise its queries would run under the tenant of an
    // earlier call in this transaction, or under none.
    if (outcome) outcome = fn(*tx);
    return TransactionError(std::move(outcome));
  }
  return TransactionError(ScopedOwnTx(store, ctx, tenant, fn));
}

errs::Result<std::vector<pg::Rows>> ScopedPipeline(Store& store, const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   std::span<const pg::Statement> statements) {
  auto run = [&]() -> errs::Result<std::vector<pg::Rows>> {
    if (pg::Tx* tx = StoreAccess::Tx(store)) {
      KV_ASSIGN_OR_RETURN(auto rows, tx->Pipeline(ctx, WithScope(tenant, statements)));
      return AfterScope(std::move(rows));
    }
    Database& db = StoreAccess::Db(store);
    KV_TRY(db.ownership().AssertOwned(ctx));
    // No transaction is begun here. The setting is local to a transaction, so it reaches the other
    // statements only because the pipeline runs as one.
    KV_ASSIGN_OR_RETURN(auto rows, db.pool().Pipeline(ctx, WithScope(tenant, statements)));
    return AfterScope(std::move(rows));
  };
  auto out = run();
  if (!out) return errs::Fail(TransactionError(out.error()));
  return out;
}

// Writes in two steps: the rows of first go to then, which builds the second batch from them. An
// error from then ends the call before that batch is sent.
errs::Result<void> ScopedWrite(Store& store, const ctx::Context& ctx, const tenant::ID& tenant,
                               std::span<const pg::Statement> first, const ThenFunc& then,
                               std::vector<pg::Rows>* second_rows) {
  auto run = [&]() -> errs::Result<void> {
    if (pg::Tx* tx = StoreAccess::Tx(store)) {
      KV_ASSIGN_OR_RETURN(auto rows, tx->Pipeline(ctx, WithScope(tenant, first)));
      rows = AfterScope(std::move(rows));
      KV_ASSIGN_OR_RETURN(std::vector<pg::Statement> second, then(*tx, rows));
      // Nothing is left to send, and the commit belongs to the caller's transaction. second_rows
      // keeps its old content.
      if (second.empty()) return {};
      KV_ASSIGN_OR_RETURN(auto out, tx->Pipeline(ctx, second));
      if (second_rows != nullptr) *second_rows = std::move(out);
      return {};
    }
    Database& db = StoreAccess::Db(store);
    std::vector<pg::Rows> rows;
    KV_ASSIGN_OR_RETURN(pg::Tx tx, BeginScoped(db, ctx, tenant, first, &rows));
    KV_ASSIGN_OR_RETURN(std::vector<pg::Statement> second, then(tx, rows));
    KV_TRY(db.ownership().AssertOwned(ctx));
    // The second batch travels with the commit. Even an empty one has to come through here, since
    // the first batch is not committed yet.
    if (auto done = tx.CommitWith(ctx, second, second_rows); !done) {
      return errs::Fail(errs::Errorf("postgres: commit: %w", done.error()));
    }
    return {};
  };
  return TransactionError(run());
}

errs::Result<void> Guard(const ctx::Context& ctx, const tenant::ID& tenant,
                         const Collection& collection) {
  KV_TRY(RequireTenant(tenant));
  KV_TRY(collection.Validate());
  // Journal collections are turned away, so that entries cannot bypass Journal. The collection is
  // validated first, before its class is read.
  if (collection.DataClass() == DataClass::kJournal) {
    return errs::Fail(errs::Errorf("%w: %s is the protocol and is written through Journal",
                                   store::kErrAppendOnly, collection.String()));
  }
  if (auto err = ctx.Err()) return errs::Fail(err);
  return {};
}

errs::Result<void> GuardJournal(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_TRY(RequireTenant(tenant));
  if (auto err = ctx.Err()) return errs::Fail(err);
  return {};
}

bool IsRetryable(const errs::Error& err) {
  // Serialization failure and deadlock: in both cases the server has given up the transaction, and
  // running it again from the start may succeed.
  return err && (pg::HasSQLState(err, "40001") || pg::HasSQLState(err, "40P01"));
}

errs::Error TransactionError(const errs::Error& err) {
  // An error that already carries the conflict mark is returned unchanged, so nested calls do not
  // wrap it twice. Wrapping keeps the cause in the chain, where its SQLSTATE can still be found.
  if (!IsRetryable(err) || errs::Is(err, store::kErrTxConflict)) return err;
  return errs::Errorf("%w: %w", store::kErrTxConflict, err);
}

errs::Result<void> TransactionError(errs::Result<void> outcome) {
  if (outcome) return outcome;
  return errs::Fail(TransactionError(outcome.error()));
}

// MEMBER covers direct and indirect membership, and a role counts as a member of itself. The
// current user's own attributes are therefore checked along with those of roles it belongs to.
errs::Result<bool> HasPrivilegedMembership(const ctx::Context& ctx, pg::Querier& q) {
  KV_ASSIGN_OR_RETURN(
      pg::Rows rows,
      q.QueryRow(ctx,
                 "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_roles r "
                 "WHERE (r.rolsuper OR r.rolbypassrls OR r.rolcreatedb OR r.rolcreaterole "
                 "OR r.rolreplication) "
                 "AND pg_catalog.pg_has_role(current_user, r.oid, 'MEMBER'))"));
  return rows[0].Bool(0);
}

}  // namespace kalvento::store::postgres::internal
