#pragma once

// The installation directory at start: its activation state decides whether
// the runtime can start now (an active installation's profile becomes the
// configuration) or the installation flow must finish first.

#include <string_view>

#include "app/config.h"
#include "internal/bootstrap/activation.h"
#include "internal/config/lookup.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::app {

// The state and profile of the installation directory for the settings'
// deployment. A declared runtime profile file alongside the directory is
// refused with the profile error.
errs::Result<bootstrap::Inspection> InspectActivatedRuntime(const config::Lookup& settings,
                                                            std::string_view master_key,
                                                            std::string_view bootstrap_dir);

// The configuration of an active installation; a pending one fails with
// NativeSetupRequired (load_config.h). A pending server recovery is returned
// as the bootstrap recovery error: it needs the recovery start, not this one.
errs::Result<Config> LoadActivatedRuntime(const config::Lookup& settings,
                                          std::string_view master_key,
                                          std::string_view bootstrap_dir);

}  // namespace kalvento::app
