#pragma once

// Bringing a database into the runtime contract a server needs, checking it,
// wiping a database the login fully controls, and listing a server's
// databases: the set-up flow's operations, kept apart from the store's
// document and journal work. The faults are the store's (store.h):
// kErrRuntimeContract, kErrSetupLogin, kErrExplicitReset, kErrActiveRuntime
// and kErrAuthenticationFailed.

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/postgres/store.h"

namespace kalvento::store::postgres {

// What a database of a server is used for, as far as its catalogue shows to
// any login that may connect: a schema of this store there holds data (the
// heap of its documents table has pages), and a server holds the
// runtime-owner lock of such a schema now.
struct DatabaseUse {
  std::string name;
  bool installation = false;
  bool running = false;
  friend bool operator==(const DatabaseUse&, const DatabaseUse&) = default;
};

// The operations over one store; the store must outlive it. Every operation
// except CurrentSchema refuses a transaction view and a store opened with an
// application role without touching the database.
class Preparation {
 public:
  explicit Preparation(Store& store) : store_(store) {}

  // The runtime contract, under the owner-runtime option's layout, in a
  // read-only serializable transaction after proving runtime ownership.
  errs::Result<void> VerifyRuntime(const ctx::Context& ctx);
  // The login's current schema, outside any transaction; none is
  // kErrRuntimeContract.
  errs::Result<std::string> CurrentSchema(const ctx::Context& ctx);
  // As the owner login: whether the current schema is prepared, or empty and
  // preparable, for the runtime role; the schema's name.
  errs::Result<std::string> VerifyPreparation(const ctx::Context& ctx, std::string_view role);
  // Creates the baseline and grants the runtime role its rights unless the
  // schema is already prepared; the schema's name.
  errs::Result<std::string> PrepareRuntime(const ctx::Context& ctx, std::string_view role);
  // The same for a login that owns the schema and runs the server itself
  // (opened WithOwnerRuntime only).
  errs::Result<void> VerifySelfPreparation(const ctx::Context& ctx);
  // VerifySelfPreparation, telling whether the schema already holds the
  // baseline (else it is empty and preparable).
  errs::Result<bool> SelfPrepared(const ctx::Context& ctx);
  errs::Result<void> PrepareSelfRuntime(const ctx::Context& ctx);
  // Whether the database can be wiped and prepared afresh, and doing it
  // (opened WithOwnerRuntime only; kErrExplicitReset otherwise).
  errs::Result<void> VerifyResetPreparation(const ctx::Context& ctx);
  errs::Result<void> ResetAndPrepareSelfRuntime(const ctx::Context& ctx);

  // The databases of a server that accept connections and are not
  // templates, in name order. A wrong user or password gives
  // kErrAuthenticationFailed with the server's text.
  static errs::Result<std::vector<std::string>> DiscoverDatabases(const ctx::Context& ctx,
                                                                  std::string_view dsn,
                                                                  bool sealed);
  // DiscoverDatabases, and what each of them is used for, looked into
  // with the same login one database after the other; a database it cannot
  // enter is listed as unused.
  static errs::Result<std::vector<DatabaseUse>> DiscoverDatabaseUse(const ctx::Context& ctx,
                                                                    std::string_view dsn,
                                                                    bool sealed);
  // What the connection string's own database is used for; the failures of
  // DiscoverDatabases.
  static errs::Result<DatabaseUse> InspectDatabaseUse(const ctx::Context& ctx, std::string_view dsn,
                                                      bool sealed);

 private:
  Store& store_;
};

}  // namespace kalvento::store::postgres
