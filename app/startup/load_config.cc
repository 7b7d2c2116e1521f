#include "app/startup/load_config.h"

#include "app/startup/bootstrap_startup.h"
#include "internal/kernel/config/paths.h"
#include "internal/services/startup/native_first_launch.h"

namespace kalvento::app::startup {

NativeConfigSources SystemNativeConfigSources() {
  NativeConfigSources sources;
  sources.environment = config::ProcessEnvironment();
  sources.home = CurrentUserHome(sources.environment);
  sources.open_vault = SystemVaultOpener();
  return sources;
}

namespace {

errs::Result<Config> LoadInstalledConfig(const InstalledSettingsLoader& load_settings,
                                         const VaultOpener& open_vault,
                                         std::string_view deployment) {
  KV_ASSIGN_OR_RETURN(const InstalledSettings settings, load_settings(deployment));
  return LoadConfiguredKeyWithRuntime(settings.lookup, open_vault, ProtectedKeyLoader());
}

}  // namespace

errs::Result<Config> LoadServerConfigWith(const InstalledSettingsLoader& load_settings,
                                          const VaultOpener& open_vault) {
  return LoadInstalledConfig(load_settings, open_vault, "server");
}

errs::Result<Config> LoadNativeConfigFrom(const NativeConfigSources& sources,
                                          std::string_view deployment) {
  KV_TRY(PrepareNativeFirstLaunchFor(config::kPlatform, sources.environment, sources.home,
                                     deployment, sources.open_vault));
  return LoadInstalledConfig(
      [&sources](std::string_view wanted) {
        return LoadInstalledSettingsFor(config::kPlatform, sources.environment, sources.home,
                                        wanted);
      },
      sources.open_vault, deployment);
}

errs::Result<Config> LoadNativeServerConfig() {
  return LoadNativeConfigFrom(SystemNativeConfigSources(), "server");
}

}  // namespace kalvento::app::startup
