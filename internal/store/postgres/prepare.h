#pragma once

// The runtime contract that a database and login must satisfy before a server
// runs on them, shared by the preparation operations of the store and by
// Migrate.

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/querier.h"
#include "internal/platform/pg/tx.h"
#include "internal/store/store.h"

namespace kalvento::store::postgres::internal {

// The transaction of the store that InTx handed to its function.
pg::Tx& TransactionOf(store::Store& bound);

// Checks, on q's transaction, that the current schema holds exactly the
// baseline with its ledger and that the login has the privileges a server
// needs and no more. With owner_allowed the login may also be the owner of
// exactly the baseline objects (then it must not hold an administrative
// membership: kErrSetupLogin). Any other shortfall gives kErrRuntimeContract;
// a failed membership query is returned unchanged.
errs::Result<void> VerifyRuntimeState(const ctx::Context& ctx, pg::Querier& q, bool owner_allowed);

}  // namespace kalvento::store::postgres::internal
