#pragma once

// The `install-datadir` step of this process: the installed settings, the
// system's key vault and the protected installation's loader.

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/services/startup/configured_data_dir.h"

namespace kalvento::app::startup {

errs::Result<std::string> InstallConfiguredDataDir(std::string_view deployment);

}  // namespace kalvento::app::startup
