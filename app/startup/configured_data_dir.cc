#include "app/startup/configured_data_dir.h"

#include "app/startup/bootstrap_startup.h"

namespace kalvento::app::startup {

errs::Result<std::string> InstallConfiguredDataDir(std::string_view deployment) {
  return InstallConfiguredDataDirWith(deployment, LoadInstalledSettings, SystemVaultOpener(),
                                      ProtectedKeyLoader());
}

}  // namespace kalvento::app::startup
