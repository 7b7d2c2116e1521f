#pragma once

// The database step of the server installation: the records the flow
// sends, the checks of the entered fields, finding the databases of a
// PostgreSQL server, checking a chosen database against the runtime
// contract, and the faults a database failure is answered with. None of
// the records ever prints a secret.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/protocols/serverinstallation/database_forms.h"
#include "internal/services/server/serverinstallation/native_installation_types.h"

namespace kalvento::app::installation {

// Adds the field faults of the four database fields, in the order host,
// user, password, name: a value that is empty (or, but for the password,
// only white space) is required; one that cannot be written into a
// connection string is malformed.
void ValidateNativeDatabaseFields(const NativeDatabaseFields& fields,
                                  apperr::ValidationError& faults);
// Adds the field faults of a separate schema owner.
void ValidateNativeSchemaOwner(const NativeSchemaOwner& owner, apperr::ValidationError& faults);

// The connection string cannot be used: a validation fault on
// "database.dsn".
errs::Error NativeDatabaseInputError();

// The owner-prepared schema through the setup's `schema` function
// (internal.unavailable without one).
errs::Result<void> PrepareNativeSchema(const NativeServerSetup& setup, const ctx::Context& ctx,
                                       std::string_view dsn, std::string_view key,
                                       const NativeSchemaOwner& owner, bool apply);
// The self-prepared schema through the setup's `self_schema` function;
// without one, applying succeeds at once and checking runs `probe`.
errs::Result<void> PrepareNativeSelfSchema(const NativeServerSetup& setup, const ctx::Context& ctx,
                                           std::string_view dsn, std::string_view key, bool apply);

// A database that is not free (its use, NativeDatabaseUse) is taken or
// reset only when the administrator confirmed the view's warning about it:
// otherwise resource.conflict with the parameter "databaseUse".
errs::Result<void> GuardNativeDatabaseUse(const NativeServerSetup& setup, const ctx::Context& ctx,
                                          std::string_view dsn, bool confirmed);

// POST "/api/v1/setup/databases": the databases the login may use. Every
// failure is a fault.
errs::Result<NativeDatabaseList> DiscoverNativeDatabaseList(const NativeServerSetup& setup,
                                                            const ctx::Context& ctx,
                                                            const NativeDatabaseCredentials& login);
// POST "/api/v1/setup/database": checks, without changing anything, that
// the database can carry the server as asked. Every failure is a fault.
errs::Result<void> CheckNativeDatabase(const NativeServerSetup& setup, const ctx::Context& ctx,
                                       std::string_view key,
                                       const NativeDatabaseProbeRequest& request);

}  // namespace kalvento::app::installation
