#pragma once

// The `install-datadir` step: the data directory the installed settings
// name is prepared once the installation's key and installation records
// prove to be readable, so the step never prepares a directory for an
// installation it cannot open.

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::startup {

// The prepared data directory of the deployment's installed settings; a
// shared installation's configuration is read with load_runtime.
errs::Result<std::string> InstallConfiguredDataDirWith(std::string_view deployment,
                                                       const InstalledSettingsLoader& load_settings,
                                                       const VaultOpener& open_vault,
                                                       const KeyedLoader& load_runtime);

}  // namespace kalvento::app::startup
