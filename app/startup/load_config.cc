#include "app/load_config.h"

#include "app/native_first_launch.h"
#include "internal/config/paths.h"

namespace kalvento::app {

errs::Error NativeSetupRequired::Make(std::string deployment, bool pairing_pending, bool prepared) {
  return errs::Error(
      std::make_shared<NativeSetupRequired>(std::move(deployment), pairing_pending, prepared));
}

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

}  // namespace kalvento::app
