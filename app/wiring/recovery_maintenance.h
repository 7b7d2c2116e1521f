#pragma once

// What a native server runs instead of the composition root while its
// installation directory records an unfinished recovery: the reduced
// administration console over the database the runtime used before, which
// lets the administrator sign in and follow the recovery's recorded state.
// Nothing else runs: no cycles, no network runtime.

#include <functional>

#include "app/wiring/new_handler.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::app::wiring {

struct RecoveryMaintenance {
  // The window's handler: the reduced console.
  httpx::Handler window;
  // Closes the store (and its hold on the database runtime).
  std::function<errs::Result<void>()> close;
};

// Refused without a pending recovery or outside a native server.
errs::Result<RecoveryMaintenance> NewServerRecoveryMaintenanceWith(Options options);

}  // namespace kalvento::app::wiring
