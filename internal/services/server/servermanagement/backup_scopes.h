#pragma once

// What every backup of a native server holds: the platform scope and the
// pharmacy the management binds the installation to, in that order; the
// platform scope alone while nothing is bound.

#include <memory>

#include "internal/services/server/serverbackups/backups.h"
#include "internal/services/server/servermanagement/state.h"

namespace kalvento::servermanagement {

// The scopes over the management's binding, read again for every backup.
serverbackups::ScopesFunc BoundBackupScopes(ReadRepository records);

}  // namespace kalvento::servermanagement
