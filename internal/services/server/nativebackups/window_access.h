#pragma once

// The window's backup access is the console's to decide: the window asks
// its own handler in-process, with the console cookie it holds, so one rule
// serves the console's pages and the window's backups alike.

#include "internal/platform/httpx/handler.h"
#include "internal/services/server/nativebackups/runtime.h"

namespace kalvento::nativebackups {

// The window's access check through handler: GET (or, before an operation,
// POST) "/api/v1/server-management/backup-access" in-process; 200 allows,
// 401 is auth.required, any other answer authz.forbidden.
AccessFunc WindowBackupAccess(httpx::Handler window);

}  // namespace kalvento::nativebackups
