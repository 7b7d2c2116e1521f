/*
 * Passes RecoveryTargetStores to the one-argument overload and returns the loader it gives.
 */
#include "app/startup/bootstrap_startup.h"

#include "app/startup/recovery_database.h"

namespace kalvento::app::startup {

KeyedLoader ProtectedKeyLoader() { return ProtectedKeyLoader(RecoveryTargetStores); }

}  // namespace kalvento::app::startup
