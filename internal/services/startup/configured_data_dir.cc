/*
 * Finds the data directory in the installed settings and prepares it as the last step. A personal
 * installation is proven by reading its key and opening its records directly, a shared one by
 * loading its whole configuration. Both branches only yield a path, and any failure on the way
 * returns before InstallDataDir is called.
 */
#include "internal/services/startup/configured_data_dir.h"

#include "internal/kernel/datadir/data_dir.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/startup/bootstrap_startup.h"
#include "internal/services/startup/runtime_overlay.h"

namespace kalvento::app::startup {
namespace {

// An unset variable and a blank one both come out empty, so callers need no separate case.
std::string ConfiguredDataDirSetting(const config::Lookup& lookup, std::string_view name) {
  return std::string(textfold::TrimSpace(config::Get(lookup, name).value_or("")));
}

// A personal installation proves that its key opens its installation
// records before its data directory is prepared.
errs::Result<std::string> PersonalConfiguredDataDir(const config::Lookup& lookup,
                                                    const VaultOpener& open_vault) {
  // A personal installation must take its key from the system's storage; every other provider, an
  // empty one included, is refused before the vault is opened.
  if (ConfiguredDataDirSetting(lookup, "KALVENTO_KEY_PROVIDER") != "os") {
    return errs::Fail(kErrPersonalInstallation);
  }
  // SecretBytes wipes the key when this step ends.
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes key, ReadConfiguredOSKey(lookup, open_vault));
  // The bootstrap directory wins when both variables are set, and the profile is then not looked
  // at. With neither, reading the key is the whole proof.
  if (const auto dir = config::Get(lookup, "KALVENTO_BOOTSTRAP_DIR")) {
    KV_TRY(InspectActivatedRuntime(lookup, key.view(), *dir));
  } else if (const auto profile = config::Get(lookup, "KALVENTO_RUNTIME_PROFILE")) {
    // Only success matters here; the loaded profile itself is dropped.
    KV_TRY(bootstrap::LoadFile(textfold::TrimSpace(*profile), key.view(),
                               config::Get(lookup, "KALVENTO_DEPLOYMENT").value_or("")));
  }
  return config::Get(lookup, "KALVENTO_DATA_DIR").value_or("");
}

}  // namespace

errs::Result<std::string> InstallConfiguredDataDirWith(std::string_view deployment,
                                                       const InstalledSettingsLoader& load_settings,
                                                       const VaultOpener& open_vault,
                                                       const KeyedLoader& load_runtime) {
  // Refuses an unknown deployment before the settings loader runs.
  if (deployment != "desktop" && deployment != "server") {
    return errs::Fail(kErrPersonalInstallation);
  }
  KV_ASSIGN_OR_RETURN(const InstalledSettings settings, load_settings(deployment));
  std::string dir;
  if (settings.personal) {
    KV_ASSIGN_OR_RETURN(dir, PersonalConfiguredDataDir(settings.lookup, open_vault));
  } else {
    // The directory comes from the loaded configuration rather than from the raw variable, so
    // whatever load_runtime decides about it applies.
    KV_ASSIGN_OR_RETURN(const Config config,
                        LoadConfiguredKeyWithRuntime(settings.lookup, open_vault, load_runtime));
    dir = config.DataDir();
  }
  // Told whether the installation is personal, because the directory is prepared for one user or
  // for a shared service.
  KV_TRY(InstallDataDir(dir, settings.personal));
  return dir;
}

}  // namespace kalvento::app::startup
