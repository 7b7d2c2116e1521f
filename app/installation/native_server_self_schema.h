#pragma once

// A schema the runtime login owns and prepares itself.

#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::app::installation {

// Checks (and with apply, makes) the preparation of the runtime login's own
// schema; database failures are faults.
errs::Result<void> PrepareNativeServerSelfSchema(const ctx::Context& ctx, std::string_view dsn,
                                                 std::string_view key, bool apply);

}  // namespace kalvento::app::installation
