#pragma once

// Loading a program's configuration at start: the first launch of a user
// installs the current-user configuration of its deployment, the installed settings
// and the protected key are read, and the activated runtime of the
// installation directory becomes the configuration. While the installation
// is still pending the loaders fail with NativeSetupRequired, which callers
// test by identity against kErrNativeInstallationSetup.

#include <functional>
#include <string>
#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/startup/config.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/setup_required.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::startup {

// Where a program's configuration comes from; the program fills it with the
// process environment, the user's home directory and the system key vault.
struct NativeConfigSources {
  // The process environment.
  config::Lookup environment;
  // The user's home directory; empty when it cannot be found.
  std::string home;
  // The protected key storage.
  VaultOpener open_vault;
};

// The sources of this process: the process environment, $HOME (or the
// password database) and the system key vault.
NativeConfigSources SystemNativeConfigSources();

// Reads the server configuration of the deployment "server" from the
// installed settings with the protected key: the key comes from the key
// vault, and an installation directory (KALVENTO_BOOTSTRAP_DIR) gives the
// activated runtime. A pending installation fails with NativeSetupRequired;
// an unfinished restore is completed first, or the configuration carries the
// pending recovery.
errs::Result<Config> LoadServerConfigWith(const InstalledSettingsLoader& load_settings,
                                          const VaultOpener& open_vault);

// The first launch for the deployment ("server" or "desktop": a fresh
// current-user installation where nothing is installed yet), then the
// installed settings of the sources with the protected key, as
// LoadServerConfigWith reads them for the server.
errs::Result<Config> LoadNativeConfigFrom(const NativeConfigSources& sources,
                                          std::string_view deployment);

// The server edition's configuration loader, over the system sources.
errs::Result<Config> LoadNativeServerConfig();

}  // namespace kalvento::app::startup
