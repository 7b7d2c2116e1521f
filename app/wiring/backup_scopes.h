#pragma once

// What every backup of this installation holds: the platform scope and the
// pharmacy the installation serves (on a native server the one its
// management binds it to), in that order; the platform scope alone while
// there is no pharmacy yet.

#include <memory>

#include "internal/services/server/serverbackups/backups.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"
#include "internal/services/server/servermanagement/state.h"

namespace kalvento::app::wiring {

struct NativeServerParts;

// The scopes over the management's binding.
serverbackups::ScopesFunc BoundBackupScopes(
    std::shared_ptr<const servermanagement::ReadRepository> records);

// The bound scopes on a native server, else the installation's pharmacy.
serverbackups::ScopesFunc BackupScopesOf(const NativeServerParts* native,
                                         const installation::InstallationPharmacies& pharmacies);

}  // namespace kalvento::app::wiring
