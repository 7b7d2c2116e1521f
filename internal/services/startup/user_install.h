#pragma once

// The current-user installation: `install-config` and the first launch write
// a small manifest ("kalvento.env", no secrets) into the user's configuration
// directory, make the user's private data, log and configuration
// directories and create the master key in the key vault. Later starts read
// the manifest back as the source of the installation's paths and key
// provider. A fresh installation is never made over existing keys or data,
// and an installed manifest is never overwritten, so an existing
// installation's data is never silently replaced by a fresh one.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/startup/key_provider.h"

namespace kalvento::app::startup {

// The refusal of a fresh installation over an existing one; most refusals
// of the installation wrap it with their detail.
inline const errs::Error kErrFreshSetupRefused = errs::New(
    "app: existing installation cannot be used for fresh setup; preserve its data and encryption "
    "key and select an empty installation location");
// The refusal of a start whose personal installation is missing or invalid.
inline const errs::Error kErrPersonalInstallation = errs::New(
    "app: the personal installation configuration is missing or invalid; preserve existing data "
    "and restore a valid configuration before starting");

// The manifest's file name and its size limit.
inline constexpr std::string_view kUserManifestName = "kalvento.env";
inline constexpr std::int64_t kUserManifestCap = 65536;

// Where one user installation lives.
struct UserInstallPlan {
  std::string deployment;  // "server" or "desktop"
  std::string env_file;    // the manifest
  std::string data_dir;
  std::string log_dir;
  std::string key_vault_dir;
  std::string machine_env_file;
  std::string machine_data_dir;
  std::string machine_key_file;
  // The environment already names a key, a key file or a database.
  bool preset_secrets = false;
};

// The installed settings of a deployment: a lookup of settings and whether
// the installation belongs to the current user alone.
struct InstalledSettings {
  config::Lookup lookup;
  bool personal = false;
};
// (deployment) → the installed settings.
using InstalledSettingsLoader =
    std::function<errs::Result<InstalledSettings>(std::string_view deployment)>;

// The plan for a platform ("linux", "darwin" or "windows"), an environment
// and a home directory.
errs::Result<UserInstallPlan> UserInstallPlanFor(std::string_view platform,
                                                 const config::Lookup& environment,
                                                 std::string_view home,
                                                 std::string_view deployment);

// The manifest's values and bytes.
using ManifestValues = std::map<std::string, std::string, std::less<>>;
errs::Result<ManifestValues> UserInstallValues(const UserInstallPlan& plan);
errs::Result<std::string> SerializeUserInstallManifest(const ManifestValues& values,
                                                       const std::set<std::string>& may_be_empty);
errs::Result<std::string> UserInstallManifest(const UserInstallPlan& plan);

// Whether the manifest at path holds exactly the expected bytes: false when
// it does not exist; a differing or unreadable one is a refusal.
errs::Result<bool> ExistingUserManifest(std::string_view path, std::string_view expected);

// The refusals of a fresh installation.
errs::Result<void> GuardFreshUserInstallation(const UserInstallPlan& plan);
// A missing directory passes; an existing one may hold only allowed_child
// (a real directory, contents not inspected) and the empty_children, each
// as a real, empty directory. Children are given as paths.
errs::Result<void> GuardEmptyInstallationDirectory(
    std::string_view dir, std::string_view allowed_child,
    std::initializer_list<std::string_view> empty_children);
// With the manifest missing: neither the key vault directory nor the
// "runtime" directory beside the manifest may exist.
errs::Result<void> GuardAbsentPersonalInstallation(std::string_view manifest_path,
                                                   std::string_view key_vault_dir);

// Installs the plan for the current user (or verifies an identical
// installation, writing nothing); the manifest's path.
errs::Result<std::string> InstallUserConfig(const VaultOpener& open_vault,
                                            const UserInstallPlan& plan);
errs::Result<std::string> InstallUserConfigFor(std::string_view platform,
                                               const config::Lookup& environment,
                                               std::string_view home, std::string_view deployment,
                                               const VaultOpener& open_vault);
// This process's installation: this platform, the process environment, the
// user's home directory and the system key vault.
errs::Result<std::string> InstallNativeUserConfig(std::string_view deployment);

// Where an installed user's settings are read from.
struct UserSettingsSource {
  std::string deployment;
  std::string platform;
  std::string home;
  config::Lookup environment;
  std::string manifest_path;
  std::string key_vault_dir;
};
// Reads and checks the manifest; the settings answer the installation's
// paths and key provider from the manifest alone, everything else from the
// environment first. Always personal.
errs::Result<InstalledSettings> LoadUserSettingsFrom(const UserSettingsSource& source);
// The installed settings of a platform, environment and home.
errs::Result<InstalledSettings> LoadInstalledSettingsFor(std::string_view platform,
                                                         const config::Lookup& environment,
                                                         std::string_view home,
                                                         std::string_view deployment);
// This process's installed settings.
errs::Result<InstalledSettings> LoadInstalledSettings(std::string_view deployment);

// The user's home directory: $HOME, else the password database; empty when
// neither answers.
std::string CurrentUserHome(const config::Lookup& environment);

}  // namespace kalvento::app::startup
