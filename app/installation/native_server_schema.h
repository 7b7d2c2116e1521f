#pragma once

// A schema prepared by a separate owner login for the runtime login.

#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/server/serverinstallation/native_installation_types.h"

namespace kalvento::app::installation {

// As the owner, checks (and with apply, makes) the preparation of the
// runtime login's current schema for the runtime login. The owner logs in
// with the runtime connection string's host, port and database. A schema
// the owner prepares that is not the runtime's current one is
// database.not_prepared; database failures are faults.
errs::Result<void> PrepareNativeServerSchema(const ctx::Context& ctx, std::string_view dsn,
                                             std::string_view key, const NativeSchemaOwner& owner,
                                             bool apply);

}  // namespace kalvento::app::installation
