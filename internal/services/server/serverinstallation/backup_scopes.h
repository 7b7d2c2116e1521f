#pragma once

// What every backup of an installation without a management holds: the
// platform scope and the installation's pharmacy, in that order; the
// platform scope alone while there is no pharmacy yet.

#include "internal/services/server/serverbackups/backups.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"

namespace kalvento::app::installation {

// The scopes over the installation's pharmacy, asked again for every backup.
serverbackups::ScopesFunc PharmacyBackupScopes(const InstallationPharmacies& pharmacies);

}  // namespace kalvento::app::installation
