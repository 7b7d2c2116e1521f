#pragma once

// The fault a failure of the PostgreSQL store is answered with during the
// server's set-up, by the identity of the store's errors: a refused login,
// a database another runtime holds, a reset or set-up the login may not
// do, a schema that is not the runtime's, or else an unreachable database.

#include "internal/platform/errs/errs.h"

namespace kalvento::app::installation {

errs::Error NativeServerDatabaseError(const errs::Error& err);

}  // namespace kalvento::app::installation
