#include "internal/store/errors.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/tenant_check.h"

namespace kalvento::store::postgres::internal {

namespace {

// app.tenant lives as long as the transaction, so it never reaches the next
// user of a pooled connection.
errs::Result<void> SetScope(const ctx::Context& ctx, pg::Querier& q, const tenant::ID& tenant) {
  auto set = q.Exec(ctx, "SELECT set_config('app.tenant', $1, true)", {tenant.String()});
  if (!set) return errs::Fail(errs::Errorf("postgres: set the pharmacy scope: %w", set.error()));
  return {};
}

errs::Result<void> ScopedOwnTx(Store& store, const ctx::Context& ctx, const tenant::ID& tenant,
                               const QueryFunc& fn) {
  Database& db = store.database();
  KV_TRY(db.ownership().AssertOwned(ctx));
  auto tx = db.pool().Begin(ctx);
  if (!tx) return errs::Fail(errs::Errorf("postgres: begin: %w", tx.error()));
  // Every exit rolls back, even for a caller that gave up; after a commit
  // the rollback does nothing.
  struct Rollback {
    pg::Tx& tx;
    ctx::Context c;
    ~Rollback() { errs::Discard(tx.Rollback(c)); }
  } rollback{*tx, ctx::WithoutCancel(ctx)};

  KV_TRY(SetScope(ctx, *tx, tenant));
  KV_TRY(fn(*tx));
  KV_TRY(db.ownership().AssertOwned(ctx));
  if (auto done = tx->Commit(ctx); !done) {
    return errs::Fail(errs::Errorf("postgres: commit: %w", done.error()));
  }
  return {};
}

}  // namespace

errs::Result<void> Scoped(Store& store, const ctx::Context& ctx, const tenant::ID& tenant,
                          const QueryFunc& fn) {
  if (pg::Tx* tx = store.transaction()) {
    auto outcome = SetScope(ctx, *tx, tenant);
    if (outcome) outcome = fn(*tx);
    return TransactionError(std::move(outcome));
  }
  return TransactionError(ScopedOwnTx(store, ctx, tenant, fn));
}

errs::Result<void> Guard(const ctx::Context& ctx, const tenant::ID& tenant,
                         const Collection& collection) {
  KV_TRY(RequireTenant(tenant));
  KV_TRY(collection.Validate());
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
  return err && (pg::HasSQLState(err, "40001") || pg::HasSQLState(err, "40P01"));
}

errs::Error TransactionError(const errs::Error& err) {
  if (!IsRetryable(err) || errs::Is(err, store::kErrTxConflict)) return err;
  return errs::Errorf("%w: %w", store::kErrTxConflict, err);
}

errs::Result<void> TransactionError(errs::Result<void> outcome) {
  if (outcome) return outcome;
  return errs::Fail(TransactionError(outcome.error()));
}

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
