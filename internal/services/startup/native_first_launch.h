#pragma once

// The first launch of a program for a user who has never installed it: the
// current-user installation is made exactly as `install-config` makes it,
// unless anything says an installation exists already (a manifest, a
// half-left personal installation, preset keys or a database, a machine-wide
// installation). A lost manifest is never answered with a fresh
// installation over existing keys and runtime state.

#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::startup {

// The step for one plan.
errs::Result<void> PrepareUserFirstLaunch(const VaultOpener& open_vault,
                                          const UserInstallPlan& plan);

// The plan of a platform, environment and home (an empty home is an error),
// then the step.
errs::Result<void> PrepareNativeFirstLaunchFor(std::string_view platform,
                                               const config::Lookup& environment,
                                               std::string_view home, std::string_view deployment,
                                               const VaultOpener& open_vault);

}  // namespace kalvento::app::startup
