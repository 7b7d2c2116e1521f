#include "internal/platform/pg/tx.h"
#include "internal/store/postgres/prepare.h"
#include "internal/store/postgres/schema.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres {

errs::Result<void> Store::Migrate(const ctx::Context& ctx) {
  const std::string role = db_.app_role();
  auto migrated = RunTx(ctx, [&role, &ctx](Store& bound) -> errs::Result<void> {
    pg::Tx& tx = *bound.tx_;
    // Preparation takes the same lock, so the two never work on one schema at
    // once; it ends with this transaction.
    if (auto locked = internal::TakeFirstSetupLock(ctx, tx); !locked) {
      return errs::Fail(errs::Errorf("postgres: take the migration lock: %w", locked.error()));
    }
    auto present = internal::LedgerPresent(ctx, tx);
    if (!present) {
      return errs::Fail(errs::Errorf("postgres: inspect schema ledger: %w", present.error()));
    }
    if (*present) {
      KV_ASSIGN_OR_RETURN(internal::Ledger ledger, internal::AppliedMigrations(ctx, tx));
      KV_TRY(internal::AcceptLedger(ledger));
    } else {
      KV_TRY(internal::InitializeSchema(ctx, tx));
    }
    KV_TRY(internal::Grant(ctx, tx, role));
    return internal::VerifySchema(ctx, tx);
  });
  // Statements prepared against the schema as it was must be prepared again.
  db_.pool().ForgetPrepared();
  return migrated;
}

}  // namespace kalvento::store::postgres
