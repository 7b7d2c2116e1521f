#include "internal/store/postgres/preparation.h"

#include <string>
#include <string_view>

#include "internal/platform/pg/pg.h"
#include "internal/store/postgres/prepare.h"
#include "internal/store/postgres/schema.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres {

namespace {

// Preparation and the contract check are for a root store of a login that
// is not bound to an application role.
bool PlainRoot(const Store& store) {
  return internal::StoreAccess::Tx(store) == nullptr &&
         internal::StoreAccess::Db(store).app_role().empty();
}

}  // namespace

errs::Result<void> Preparation::VerifyRuntime(const ctx::Context& ctx) {
  internal::Database& db = internal::StoreAccess::Db(store_);
  if (!PlainRoot(store_)) return errs::Fail(kErrRuntimeContract);
  KV_TRY(db.ownership().AssertOwned(ctx));
  auto tx = internal::BeginReadOnly(ctx, db);
  if (!tx) return errs::Fail(kErrRuntimeContract);
  return internal::VerifyRuntimeState(ctx, *tx, db.owner_runtime());
}

errs::Result<std::string> Preparation::CurrentSchema(const ctx::Context& ctx) {
  internal::Database& db = internal::StoreAccess::Db(store_);
  KV_ASSIGN_OR_RETURN(pg::Rows rows,
                      db.pool().QueryRow(ctx, "SELECT coalesce(current_schema()::text, '')"));
  KV_ASSIGN_OR_RETURN(std::string schema, rows[0].Text(0));
  if (schema.empty()) return errs::Fail(kErrRuntimeContract);
  return schema;
}

errs::Result<std::string> Preparation::VerifyPreparation(const ctx::Context& ctx,
                                                         std::string_view role) {
  internal::Database& db = internal::StoreAccess::Db(store_);
  if (!PlainRoot(store_)) return errs::Fail(kErrRuntimeContract);
  KV_ASSIGN_OR_RETURN(pg::Tx tx, internal::BeginReadOnly(ctx, db));
  KV_ASSIGN_OR_RETURN(internal::PreparationState state, internal::CheckPreparation(ctx, tx, role));
  return state.schema;
}

errs::Result<std::string> Preparation::PrepareRuntime(const ctx::Context& ctx,
                                                      std::string_view role) {
  internal::Database& db = internal::StoreAccess::Db(store_);
  if (!PlainRoot(store_)) return errs::Fail(kErrRuntimeContract);
  std::string schema;
  auto prepared = internal::StoreAccess::InTx(store_, ctx, [&](pg::Tx& tx) -> errs::Result<void> {
    KV_TRY(internal::TakeFirstSetupLock(ctx, tx));
    KV_ASSIGN_OR_RETURN(internal::PreparationState state,
                        internal::CheckPreparation(ctx, tx, role));
    schema = state.schema;
    if (state.prepared) return {};
    if (!internal::InitializeSchema(ctx, tx) || !internal::Grant(ctx, tx, role)) {
      return errs::Fail(kErrRuntimeContract);
    }
    KV_TRY(internal::CheckPreparation(ctx, tx, role));
    return {};
  });
  // Statements prepared against the schema as it was must be prepared again.
  db.pool().ForgetPrepared();
  KV_TRY(prepared);
  return schema;
}

errs::Result<void> Preparation::VerifySelfPreparation(const ctx::Context& ctx) {
  KV_TRY(SelfPrepared(ctx));
  return {};
}

errs::Result<bool> Preparation::SelfPrepared(const ctx::Context& ctx) {
  internal::Database& db = internal::StoreAccess::Db(store_);
  if (!PlainRoot(store_) || !db.owner_runtime()) return errs::Fail(kErrRuntimeContract);
  KV_TRY(db.ownership().AssertOwned(ctx));
  KV_ASSIGN_OR_RETURN(pg::Tx tx, internal::BeginReadOnly(ctx, db));
  return internal::CheckSelfPreparation(ctx, tx);
}

errs::Result<void> Preparation::PrepareSelfRuntime(const ctx::Context& ctx) {
  internal::Database& db = internal::StoreAccess::Db(store_);
  if (!PlainRoot(store_) || !db.owner_runtime()) return errs::Fail(kErrRuntimeContract);
  auto done = internal::StoreAccess::InTx(store_, ctx, [&](pg::Tx& tx) -> errs::Result<void> {
    KV_TRY(internal::TakeFirstSetupLock(ctx, tx));
    KV_ASSIGN_OR_RETURN(bool prepared, internal::CheckSelfPreparation(ctx, tx));
    if (prepared) return {};
    if (auto made = internal::InitializeSchema(ctx, tx); !made) {
      if (pg::HasSQLState(made.error(), "42501")) return errs::Fail(kErrSetupLogin);
      return made;
    }
    return internal::VerifyRuntimeState(ctx, tx, true);
  });
  db.pool().ForgetPrepared();
  return done;
}

errs::Result<void> Preparation::VerifyResetPreparation(const ctx::Context& ctx) {
  internal::Database& db = internal::StoreAccess::Db(store_);
  if (!PlainRoot(store_) || !db.owner_runtime()) return errs::Fail(kErrExplicitReset);
  return internal::ResetPreparation(store_, ctx, false);
}

errs::Result<void> Preparation::ResetAndPrepareSelfRuntime(const ctx::Context& ctx) {
  internal::Database& db = internal::StoreAccess::Db(store_);
  if (!PlainRoot(store_) || !db.owner_runtime()) return errs::Fail(kErrExplicitReset);
  auto done = internal::ResetPreparation(store_, ctx, true);
  db.pool().ForgetPrepared();
  return done;
}

}  // namespace kalvento::store::postgres
