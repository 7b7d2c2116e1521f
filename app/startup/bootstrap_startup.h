#pragma once

// The loader of a protected installation as this process runs it: the
// installation directory's rules of services/startup over the recovery
// target's PostgreSQL stores.

#include "internal/services/startup/bootstrap_startup.h"

namespace kalvento::app::startup {

// ProtectedKeyLoader over RecoveryTargetStores.
KeyedLoader ProtectedKeyLoader();

}  // namespace kalvento::app::startup
