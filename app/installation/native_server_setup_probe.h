#pragma once

// The runtime probe of the installation (can the runtime login run a
// server on this database now?) and the discovery of a server's databases,
// plus the one-connection stores every installation check opens.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/serverinstallation/database_forms.h"
#include "internal/store/postgres/store.h"

namespace kalvento::app::installation {

// A store of at most one connection on a sealed connection string, sealing
// under the key; with owner_runtime the login owns the schema it runs on.
// Failures are faults: an unusable string (database.dsn), a key that makes
// no cipher (internal.unavailable), the database's own refusal.
errs::Result<std::shared_ptr<store::postgres::Store>> OpenNativeSetupStore(const ctx::Context& ctx,
                                                                           std::string_view dsn,
                                                                           std::string_view key,
                                                                           bool owner_runtime);

// Closes a check store; the check's outcome is already decided, so a
// failing close is not reported.
void CloseNativeSetupStore(const std::shared_ptr<store::postgres::Store>& st);

// The schema and login satisfy the runtime contract and no other server
// runs on them.
errs::Result<void> ProbeNativeServerDatabase(const ctx::Context& ctx, std::string_view dsn,
                                             std::string_view key);

// The names of the server's databases that accept connections and are not
// templates, in name order, and the use of those that are not free
// (NativeDatabaseUse); the store's errors unchanged.
errs::Result<NativeDatabaseList> DiscoverNativeServerDatabases(const ctx::Context& ctx,
                                                               std::string_view dsn);

// The use of the connection string's own database ("" when it is free);
// the store's errors unchanged.
errs::Result<std::string> InspectNativeServerDatabase(const ctx::Context& ctx,
                                                      std::string_view dsn);

}  // namespace kalvento::app::installation
