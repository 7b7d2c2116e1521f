#pragma once

// The runtime contract that a database and login must satisfy before a server
// runs on them, and the checks behind preparation and reset, shared by
// Preparation (preparation.cc) and Migrate.

#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/querier.h"
#include "internal/platform/pg/tx.h"
#include "internal/store/postgres/store.h"
#include "internal/store/store.h"

namespace kalvento::store::postgres::internal {

// Checks, on q's transaction, that the current schema holds exactly the
// baseline with its ledger and that the login has the privileges a server
// needs and no more. With owner_allowed the login may also be the owner of
// exactly the baseline objects (then it must not hold an administrative
// membership: kErrSetupLogin). Any other shortfall gives kErrRuntimeContract;
// a failed membership query is returned unchanged.
errs::Result<void> VerifyRuntimeState(const ctx::Context& ctx, pg::Querier& q, bool owner_allowed);

// The outcome of the preparation check: the owner login's current schema and
// whether it already holds the prepared baseline (else it is empty).
struct PreparationState {
  std::string schema;
  bool prepared = false;
};

// Run as the owner login: whether the current schema can be prepared for the
// runtime role, or already is; any shortfall is kErrRuntimeContract.
errs::Result<PreparationState> CheckPreparation(const ctx::Context& ctx, pg::Querier& q,
                                                std::string_view role);
// Run as the login of a self runtime: true when the schema already holds a
// valid baseline, false when it is empty and the login may create in it.
errs::Result<bool> CheckSelfPreparation(const ctx::Context& ctx, pg::Querier& q);
// A serializable, read-only transaction on the pool of the database.
errs::Result<pg::Tx> BeginReadOnly(const ctx::Context& ctx, Database& db);
// Inspects the database for a reset of the store's login and, with apply,
// wipes every user schema and large object and prepares the current schema
// afresh. Refusals are kErrExplicitReset, kErrActiveRuntime or
// kErrRuntimeContract.
errs::Result<void> ResetPreparation(Store& store, const ctx::Context& ctx, bool apply);

}  // namespace kalvento::store::postgres::internal
