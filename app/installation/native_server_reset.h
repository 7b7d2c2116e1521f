#pragma once

// An explicit reset: the runtime login wipes every user schema and large
// object of the database and prepares its own schema afresh.

#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::app::installation {

// Checks that the login may reset the database (apply false, nothing
// changes) or resets it (apply true); database failures are faults.
errs::Result<void> PrepareNativeServerResetSchema(const ctx::Context& ctx, std::string_view dsn,
                                                  std::string_view key, bool apply);

}  // namespace kalvento::app::installation
