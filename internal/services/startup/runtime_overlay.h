#pragma once

// An activated installation keeps its own settings (role, database, the
// server's TLS listener, a workstation's server connection) in its sealed
// profile. Those win over the environment, and some environment variables
// are not taken at all: a server never takes a workstation's hardware
// settings, and a workstation attached to a server never takes database,
// partner or demonstration settings.

#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::startup {

// The response limit of a workstation's connection to its server.
inline constexpr std::int64_t kNetworkResponseLimit = 64LL << 20;

// Whether the variable is one of a workstation's hardware settings.
bool DesktopHardwareSetting(std::string_view name);

// What the configuration loader sees for the profile: the profile's values
// and refusals first, the real environment for the rest.
config::Lookup RuntimeProfileLookup(config::Lookup environment, const bootstrap::Profile& profile);

// The runtime configuration of a profile, with the master key given.
errs::Result<Config> ConfigFromRuntimeProfile(const config::Lookup& environment,
                                              std::string_view master_key,
                                              const bootstrap::Profile& profile);

}  // namespace kalvento::app::startup
