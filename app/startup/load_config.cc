#include "app/startup/load_config.h"

#include "app/startup/bootstrap_startup.h"
#include "internal/kernel/config/paths.h"
#include "internal/services/startup/native_first_launch.h"

namespace kalvento::app::startup {

NativeServerConfigSources SystemNativeServerConfigSources() {
  NativeServerConfigSources sources;
  sources.environment = config::ProcessEnvironment();
  sources.home = CurrentUserHome(sources.environment);
  sources.open_vault = SystemVaultOpener();
  return sources;
}

errs::Result<Config> LoadServerConfigWith(const InstalledSettingsLoader& load_settings,
                                          const VaultOpener& open_vault) {
  KV_ASSIGN_OR_RETURN(const InstalledSettings settings, load_settings("server"));
  return LoadConfiguredKeyWithRuntime(settings.lookup, open_vault, ProtectedKeyLoader());
}

errs::Result<Config> LoadNativeServerConfigFrom(const NativeServerConfigSources& sources) {
  KV_TRY(PrepareNativeFirstLaunchFor(config::kPlatform, sources.environment, sources.home, "server",
                                     sources.open_vault));
  return LoadServerConfigWith(
      [&sources](std::string_view deployment) {
        return LoadInstalledSettingsFor(config::kPlatform, sources.environment, sources.home,
                                        deployment);
      },
      sources.open_vault);
}

errs::Result<Config> LoadNativeServerConfig() {
  return LoadNativeServerConfigFrom(SystemNativeServerConfigSources());
}

}  // namespace kalvento::app::startup
