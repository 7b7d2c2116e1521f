/*
 * Installs the program for the current user and later loads that installation's settings.
 * Installing works out a plan of paths, renders the manifest from it, refuses when anything hints
 * at an earlier installation, and writes the manifest only once the key has been loaded or made. A
 * second run with the same plan verifies the manifest and key instead of creating them. Loading
 * works out the expected paths again and accepts only a manifest that agrees with them.
 */
#include "internal/services/startup/user_install.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "internal/kernel/config/config.h"
#include "internal/kernel/config/paths.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/keyvault/vault_path.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::app::startup {
namespace {

// Part of the bytes that ExistingUserManifest compares, so changing this text makes manifests
// already on disk count as different.
constexpr std::string_view kUserManifestHeader =
    "# Kalvento current-user installation; no secrets.\n";

// The fresh-setup refusal with its detail.
errs::Error UserInstallRefusal(std::string_view detail) {
  // The %w keeps kErrFreshSetupRefused in the chain, so callers can test for it whatever the
  // detail says.
  return errs::Errorf("%w: %s", kErrFreshSetupRefused, detail);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string UserInstallParent(std::string_view path) {
  const std::string cleaned = keyvault::CleanPath(path);
  const auto slash = cleaned.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return cleaned.substr(0, slash);
}

// Joins by the linux rules whatever platform the plan is for, in step with UserInstallParent,
// which cuts at '/'.
std::string UserInstallJoin(std::string_view dir, std::string_view name) {
  return config::JoinFor("linux", {dir, name});
}

// The match is exact: "Server" or an empty string gives nullopt, which the callers turn into an
// error.
std::optional<config::Deployment> UserInstallRole(std::string_view deployment) {
  if (deployment == "server") return config::kServer;
  if (deployment == "desktop") return config::kDesktop;
  return std::nullopt;
}

// A value of nothing but blanks counts as unset and does not stop an installation.
bool UserInstallPreset(const config::Lookup& environment, std::string_view name) {
  const auto value = config::Get(environment, name);
  return value && !textfold::TrimSpace(*value).empty();
}

// Whether anything (a dangling link too) answers to the name; nullopt when
// that cannot be told.
std::optional<bool> UserInstallExists(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return true;
  // Only ENOENT proves absence. Other failures, such as a denied search permission, stay unknown,
  // and callers compare with "!= false" so that unknown is treated like existing.
  if (errno == ENOENT) return false;
  return std::nullopt;
}

// lstat does not follow links, so a symbolic link to a directory is not accepted.
bool UserInstallRealDirectory(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entry names of a directory; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> UserInstallEntries(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return std::nullopt;
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call so that a stale value is not taken for a failed listing.
  errno = 0;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return std::nullopt;
  return names;
}

// The name a child path has directly inside dir; empty when it is not a
// direct child.
std::string UserInstallChildName(std::string_view dir, std::string_view child) {
  // For dir "/d", the child "/d/keys" gives "keys", while "/d/x/keys" gives "" because its parent
  // is "/d/x".
  if (child.empty()) return "";
  const std::string cleaned = keyvault::CleanPath(child);
  if (UserInstallParent(cleaned) != keyvault::CleanPath(dir)) return "";
  return cleaned.substr(cleaned.rfind('/') + 1);
}

// A private directory of the user, or the refusal of storage that holds
// something the installation cannot vouch for.
errs::Result<void> UserInstallVaultContents(const UserInstallPlan& plan) {
  // A missing key passes too, since InstallUserConfig runs this check before a key has been made.
  auto valid = keyvault::ValidateVaultContents(plan.key_vault_dir, plan.deployment);
  if (valid || errs::Is(valid.error(), keyvault::kErrKeyMissing)) return {};
  return errs::Fail(
      UserInstallRefusal("protected storage contains unverifiable installation files"));
}

// A manifest-only lookup value, trimmed; empty when absent.
std::string UserManifestValue(const config::Lookup& lookup, std::string_view name) {
  return std::string(textfold::TrimSpace(config::Get(lookup, name).value_or("")));
}

// The path must be absolute and not the root; blank and absent values fail alike.
bool UserManifestDirectory(const config::Lookup& manifest, std::string_view name) {
  const std::string value = UserManifestValue(manifest, name);
  return !value.empty() && value.front() == '/' && keyvault::CleanPath(value) != "/";
}

// The lookup given here is built from the file alone, so an environment variable can neither fill
// a gap in the manifest nor cause a refusal.
errs::Result<void> ValidatePersonalManifest(const config::Lookup& manifest,
                                            const UserSettingsSource& source) {
  const auto refuse = [] { return errs::Fail(kErrPersonalInstallation); };
  if (UserManifestValue(manifest, "KALVENTO_KEY_PROVIDER") != "os" ||
      UserManifestValue(manifest, "KALVENTO_DEPLOYMENT") != source.deployment) {
    return refuse();
  }
  for (std::string_view secret :
       {"KALVENTO_MASTER_KEY", "KALVENTO_MASTER_KEY_FILE", "KALVENTO_DB_DSN"}) {
    // Presence alone refuses, whatever the value: the key of a personal installation comes from
    // the "os" provider, and its manifest holds no secrets.
    if (config::Get(manifest, secret)) return refuse();
  }
  for (std::string_view dir :
       {"KALVENTO_KEY_VAULT_DIR", "KALVENTO_DATA_DIR", "KALVENTO_CONFIG_DIR", "KALVENTO_LOG_DIR"}) {
    if (!UserManifestDirectory(manifest, dir)) return refuse();
  }
  // The manifest must lie in the config directory it names and must name the vault worked out for
  // this user. One copied from another installation fails here.
  const std::string manifest_dir = UserInstallParent(source.manifest_path);
  if (keyvault::CleanPath(UserManifestValue(manifest, "KALVENTO_KEY_VAULT_DIR")) !=
          keyvault::CleanPath(source.key_vault_dir) ||
      keyvault::CleanPath(UserManifestValue(manifest, "KALVENTO_CONFIG_DIR")) != manifest_dir) {
    return refuse();
  }
  // This entry may be absent, but if present it must match to the letter: for a manifest in /h/cfg
  // only /h/cfg/runtime passes.
  if (const auto bootstrap = config::Get(manifest, "KALVENTO_BOOTSTRAP_DIR");
      bootstrap && *bootstrap != UserInstallJoin(manifest_dir, "runtime")) {
    return refuse();
  }
  return {};
}

// The isolated development instance keeps its own directories; a manifest
// that points anywhere else is not its manifest.
errs::Result<void> ValidateDevelopmentManifest(const config::Lookup& manifest,
                                               const UserSettingsSource& source) {
  // Outside a development instance there is nothing more to check.
  if (!config::Get(source.environment, "KALVENTO_DEV_INSTANCE")) return {};
  const auto role = UserInstallRole(source.deployment);
  if (!role) return errs::Fail(kErrPersonalInstallation);
  auto dev = config::UserInstallPaths(source.platform, source.environment, source.home, *role);
  if (!dev) return errs::Fail(kErrPersonalInstallation);
  // An absent value fails here, so KALVENTO_BOOTSTRAP_DIR, optional in ValidatePersonalManifest,
  // is required for a development instance.
  const auto same = [&](std::string_view name, std::string_view want) {
    const auto value = config::Get(manifest, name);
    return value && keyvault::CleanPath(*value) == keyvault::CleanPath(want);
  };
  if (!same("KALVENTO_DATA_DIR", dev->data_dir) || !same("KALVENTO_LOG_DIR", dev->log_dir) ||
      !same("KALVENTO_BOOTSTRAP_DIR",
            UserInstallJoin(UserInstallParent(source.manifest_path), "runtime")) ||
      config::Get(manifest, "KALVENTO_RUNTIME_PROFILE")) {
    return errs::Fail(kErrPersonalInstallation);
  }
  return {};
}

// Installed paths are the manifest's alone: the environment cannot move them.
bool UserManifestOwnsSetting(std::string_view name) {
  for (std::string_view owned :
       {"KALVENTO_LOG_DIR", "KALVENTO_DATA_DIR", "KALVENTO_CONFIG_DIR", "KALVENTO_DEPLOYMENT",
        "KALVENTO_KEY_PROVIDER", "KALVENTO_BOOTSTRAP_DIR", "KALVENTO_KEY_VAULT_DIR",
        "KALVENTO_RUNTIME_PROFILE"}) {
    if (name == owned) return true;
  }
  return false;
}

}  // namespace

// HOME wins when it is not empty; otherwise the password database is asked for the real user id.
// An empty result means that the home is unknown, and callers must check for it.
std::string CurrentUserHome(const config::Lookup& environment) {
  if (auto home = config::Get(environment, "HOME"); home && !home->empty()) return *home;
  // getpwuid_r puts the strings into this buffer and pw_dir points into it, so the path is copied
  // into the returned string before the buffer goes.
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with a null result means that the user has no entry, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

errs::Result<UserInstallPlan> UserInstallPlanFor(std::string_view platform,
                                                 const config::Lookup& environment,
                                                 std::string_view home,
                                                 std::string_view deployment) {
  if (platform != "darwin" && platform != "windows" && platform != "linux") {
    return errs::Fail(errs::New("app: user installation is only available on macOS and Windows"));
  }
  const auto role = UserInstallRole(deployment);
  if (!role) return errs::Fail(errs::New("app: unknown deployment"));
  KV_ASSIGN_OR_RETURN(config::UserInstallPlan user,
                      config::UserInstallPaths(platform, environment, home, *role));
  KV_ASSIGN_OR_RETURN(config::MachineInstallPlan machine,
                      config::MachineInstallPaths(platform, environment));
  // The machine-wide paths are carried only for the guard to inspect; InstallUserConfig writes
  // nothing to them.
  UserInstallPlan plan;
  plan.deployment = std::string(deployment);
  plan.env_file = std::move(user.env_file);
  plan.data_dir = std::move(user.data_dir);
  plan.log_dir = std::move(user.log_dir);
  plan.key_vault_dir = std::move(user.key_vault_dir);
  plan.machine_env_file = std::move(machine.env_file);
  plan.machine_data_dir = std::move(machine.data_dir);
  plan.machine_key_file = std::move(machine.master_key_file);
  // The plan records only that a secret is preset, not its value.
  plan.preset_secrets = UserInstallPreset(environment, "KALVENTO_MASTER_KEY") ||
                        UserInstallPreset(environment, "KALVENTO_MASTER_KEY_FILE") ||
                        UserInstallPreset(environment, "KALVENTO_DB_DSN");
  return plan;
}

// The values depend on the plan alone, so the same plan gives the same manifest each time. The
// byte comparison in ExistingUserManifest relies on this.
errs::Result<ManifestValues> UserInstallValues(const UserInstallPlan& plan) {
  if (!UserInstallRole(plan.deployment)) return errs::Fail(errs::New("app: unknown deployment"));
  // The config and runtime directories both follow from the manifest's own place, which is what
  // ValidatePersonalManifest later demands.
  const std::string config_dir = UserInstallParent(plan.env_file);
  ManifestValues values{
      {"KALVENTO_BOOTSTRAP_DIR", UserInstallJoin(config_dir, "runtime")},
      {"KALVENTO_CONFIG_DIR", config_dir},
      {"KALVENTO_DATA_DIR", plan.data_dir},
      {"KALVENTO_DEPLOYMENT", plan.deployment},
      {"KALVENTO_ENV", "production"},
      {"KALVENTO_KEY_PROVIDER", "os"},
      {"KALVENTO_KEY_VAULT_DIR", plan.key_vault_dir},
      {"KALVENTO_LOG_DIR", plan.log_dir},
  };
  if (plan.deployment == "desktop") values.emplace("KALVENTO_QES_STATION", "pcsc");
  return values;
}

errs::Result<std::string> SerializeUserInstallManifest(const ManifestValues& values,
                                                       const std::set<std::string>& may_be_empty) {
  for (const auto& [key, value] : values) {
    // Each value is written on one line between single quotes, without escaping, so a quote, line
    // break or NUL inside it is refused; a data path such as /home/o'x/data stops the
    // installation. The explicit length 4 keeps the NUL and the quote after it in the set, since a
    // plain literal would end at the NUL.
    const bool unsafe = (value.empty() && !may_be_empty.contains(key)) ||
                        textfold::TrimSpace(value) != value ||
                        value.find_first_of(std::string_view("\r\n\0'", 4)) != std::string::npos;
    if (unsafe) {
      return errs::Fail(errs::Errorf("app: unsafe installation configuration value for %s", key));
    }
  }
  // The map keeps its keys in ascending byte order.
  std::string out(kUserManifestHeader);
  for (const auto& [key, value] : values) {
    // One line reads KALVENTO_ENV='production'.
    out.append(key).append("='").append(value).append("'\n");
  }
  // The file is read back under the same cap, so a longer text is refused before it is written.
  if (out.size() > static_cast<std::size_t>(kUserManifestCap)) {
    return errs::Fail(errs::New("app: installation configuration exceeds its size limit"));
  }
  return out;
}

// No key may be empty here, so a plan with a blank path fails before anything on disk is touched.
errs::Result<std::string> UserInstallManifest(const UserInstallPlan& plan) {
  KV_ASSIGN_OR_RETURN(const ManifestValues values, UserInstallValues(plan));
  return SerializeUserInstallManifest(values, {});
}

// False means that there is no manifest and true that its bytes are exactly the expected ones.
// Anything else is an error, so a caller never takes a differing or unreadable file for an absent
// one.
errs::Result<bool> ExistingUserManifest(std::string_view path, std::string_view expected) {
  auto read = keyvault::ReadCiphertext(path, kUserManifestCap);
  if (!read) {
    if (errs::Is(read.error(), keyvault::kErrKeyMissing)) return false;
    return errs::Fail(errs::Errorf("%w: user configuration cannot be verified (%v)",
                                   kErrFreshSetupRefused, read.error()));
  }
  if (read->view() != expected) {
    return errs::Fail(UserInstallRefusal("user configuration differs; it was not overwritten"));
  }
  // Parsed only to prove that the loader can read these bytes; the result is dropped.
  if (!config::FromBytesThenEnvironment(read->view(), config::Lookup())) {
    return errs::Fail(UserInstallRefusal("user configuration is invalid"));
  }
  return true;
}

// An absent or empty directory passes. Otherwise each entry must be the allowed child, whose
// contents are not looked at here, or one of empty_children and truly empty.
errs::Result<void> GuardEmptyInstallationDirectory(
    std::string_view dir_view, std::string_view allowed_child,
    std::initializer_list<std::string_view> empty_children) {
  const std::string dir(dir_view);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return errs::Fail(UserInstallRefusal("data directory cannot be safely inspected"));
  }
  if (!S_ISDIR(info.st_mode)) {
    return errs::Fail(UserInstallRefusal("data directory cannot be safely inspected"));
  }
  const auto entries = UserInstallEntries(dir);
  if (!entries) return errs::Fail(UserInstallRefusal("data directory cannot be read"));
  // With data in /d and the vault in /d/keys, "keys" is let through here and
  // UserInstallVaultContents judges its contents. An empty allowed_child exempts nothing.
  const std::string allowed = UserInstallChildName(dir, allowed_child);
  for (const std::string& name : *entries) {
    const std::string path = UserInstallJoin(dir, name);
    if (!allowed.empty() && name == allowed && UserInstallRealDirectory(path)) continue;
    bool empty_child = false;
    for (std::string_view child : empty_children) {
      // A child that lies outside dir has the name "" and so matches no entry.
      if (UserInstallChildName(dir, child) != name || !UserInstallRealDirectory(path)) continue;
      const auto inside = UserInstallEntries(path);
      // A child that cannot be listed leaves this false and is refused like one with files in it.
      empty_child = inside && inside->empty();
      break;
    }
    if (!empty_child) return errs::Fail(UserInstallRefusal("existing data is present"));
  }
  return {};
}

errs::Result<void> GuardFreshUserInstallation(const UserInstallPlan& plan) {
  if (plan.preset_secrets) {
    return errs::Fail(UserInstallRefusal("existing key/database configuration is present"));
  }
  for (const std::string& machine : {plan.machine_env_file, plan.machine_key_file}) {
    // nullopt != false is true, so a path that cannot be inspected refuses as well.
    if (UserInstallExists(machine) != false) {
      return errs::Fail(
          UserInstallRefusal("machine-wide configuration or key exists or cannot be inspected"));
    }
  }
  // If both paths are the same directory, this stricter check would reject the vault, config and
  // log directories that the call below allows.
  if (keyvault::CleanPath(plan.machine_data_dir) != keyvault::CleanPath(plan.data_dir)) {
    KV_TRY(GuardEmptyInstallationDirectory(plan.machine_data_dir, "", {}));
  }
  // An attempt that stopped after making its directories leaves them empty, and the next attempt
  // still passes.
  return GuardEmptyInstallationDirectory(plan.data_dir, plan.key_vault_dir,
                                         {UserInstallParent(plan.env_file), plan.log_dir});
}

// Looks at the vault and at the runtime directory beside the manifest, not at the manifest itself.
// Both must be provably absent.
errs::Result<void> GuardAbsentPersonalInstallation(std::string_view manifest_path,
                                                   std::string_view key_vault_dir) {
  const std::string runtime = UserInstallJoin(UserInstallParent(manifest_path), "runtime");
  if (UserInstallExists(std::string(key_vault_dir)) != false ||
      UserInstallExists(runtime) != false) {
    return errs::Fail(kErrPersonalInstallation);
  }
  return {};
}

// The order matters: guards before directories, key before manifest, verification last. If a run
// stops before the manifest is written, the next one passes the guards again and reuses a key it
// finds in the vault.
errs::Result<std::string> InstallUserConfig(const VaultOpener& open_vault,
                                            const UserInstallPlan& plan) {
  KV_ASSIGN_OR_RETURN(const std::string manifest, UserInstallManifest(plan));
  KV_ASSIGN_OR_RETURN(bool installed, ExistingUserManifest(plan.env_file, manifest));
  if (!installed) {
    if (auto guard = GuardFreshUserInstallation(plan); !guard) {
      // Another process may have just installed the identical manifest.
      KV_ASSIGN_OR_RETURN(installed, ExistingUserManifest(plan.env_file, manifest));
      // With still no manifest, the guard's own refusal is what the caller gets.
      if (!installed) return errs::Fail(guard.error());
    }
  }
  // Fixed now because installed is assigned again during the verification.
  const bool fresh = !installed;
  if (fresh) {
    for (const std::string& dir : {UserInstallParent(plan.env_file), plan.data_dir, plan.log_dir}) {
      KV_TRY(keyvault::EnsurePrivateDirectory(dir));
    }
    // The vault's contents are judged before it is opened.
    KV_TRY(UserInstallVaultContents(plan));
  }
  KV_ASSIGN_OR_RETURN(std::unique_ptr<keyvault::Store> vault,
                      open_vault(plan.key_vault_dir, plan.deployment));
  // SecretBytes wipes every key copy when it goes out of scope.
  errs::Result<ossl::SecretBytes> key = keyvault::Load(vault.get(), /*create=*/false);
  // Only a key reported as missing may lead to a new one; another failure, such as an unreadable
  // vault, is returned further down.
  const bool missing = !key && errs::Is(key.error(), keyvault::kErrKeyMissing);
  if (fresh && (key || missing)) {
    // The vault directory is made private and checked again now that the vault has been opened and
    // read.
    KV_TRY(keyvault::EnsurePrivateDirectory(plan.key_vault_dir));
    KV_TRY(UserInstallVaultContents(plan));
  }
  if (fresh && missing) {
    // A key is created only if the vault directory is absent or empty. A leftover entry may belong
    // to an older key, so it refuses.
    KV_TRY(GuardEmptyInstallationDirectory(plan.key_vault_dir, "", {}));
    key = keyvault::Load(vault.get(), /*create=*/true);
  }
  // An installation whose manifest exists but whose key is missing ends here. A new key would not
  // open what the old one protects, so none is made.
  if (!key) return errs::Fail(key.error());
  if (fresh) {
    // kErrKeyExists means that another process wrote the file first; the comparison below decides
    // whether its bytes are the same.
    if (auto written = keyvault::CreateCiphertext(plan.env_file, manifest, kUserManifestCap);
        !written && !errs::Is(written.error(), keyvault::kErrKeyExists)) {
      return errs::Fail(written.error());
    }
  }
  KV_ASSIGN_OR_RETURN(installed, ExistingUserManifest(plan.env_file, manifest));
  if (!installed) {
    return errs::Fail(
        errs::New("app: installed user configuration disappeared before verification"));
  }
  // The key is loaded a second time to prove that the vault returns the one used above. If two
  // first runs stored different keys at the same moment, the mismatch can show here.
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes again, keyvault::Load(vault.get(), /*create=*/false));
  if (!ossl::ConstantTimeEqual(again.view(), key->view())) {
    return errs::Fail(keyvault::kErrReadbackMismatch);
  }
  return plan.env_file;
}

errs::Result<std::string> InstallUserConfigFor(std::string_view platform,
                                               const config::Lookup& environment,
                                               std::string_view home, std::string_view deployment,
                                               const VaultOpener& open_vault) {
  KV_ASSIGN_OR_RETURN(const UserInstallPlan plan,
                      UserInstallPlanFor(platform, environment, home, deployment));
  return InstallUserConfig(open_vault, plan);
}

errs::Result<std::string> InstallNativeUserConfig(std::string_view deployment) {
  const config::Lookup environment = config::ProcessEnvironment();
  const std::string home = CurrentUserHome(environment);
  // An empty home stops here, before paths are built from it.
  if (home.empty()) {
    return errs::Fail(errs::Errorf("app: cannot resolve current-user installation: %w",
                                   errs::New("the home directory is unknown")));
  }
  return InstallUserConfigFor(config::kPlatform, environment, home, deployment,
                              SystemVaultOpener());
}

errs::Result<InstalledSettings> LoadUserSettingsFrom(const UserSettingsSource& source) {
  if (!UserInstallRole(source.deployment)) return errs::Fail(kErrPersonalInstallation);
  // The bytes are wiped when this function ends.
  auto read = keyvault::ReadCiphertext(source.manifest_path, kUserManifestCap);
  if (!read) {
    // A missing manifest is reported as kErrPersonalInstallation, while other read failures keep
    // their own error.
    if (errs::Is(read.error(), keyvault::kErrKeyMissing)) {
      return errs::Fail(kErrPersonalInstallation);
    }
    return errs::Fail(read.error());
  }
  KV_ASSIGN_OR_RETURN(const config::Lookup manifest,
                      config::FromBytesThenEnvironment(read->view(), config::Lookup()));
  KV_TRY(ValidatePersonalManifest(manifest, source));
  KV_TRY(ValidateDevelopmentManifest(manifest, source));
  // The same bytes are parsed again, this time with the environment; the checks above had to see
  // the file alone.
  KV_ASSIGN_OR_RETURN(const config::Lookup environment_first,
                      config::FromBytesThenEnvironment(read->view(), source.environment));
  InstalledSettings out;
  out.personal = true;
  // Both lookups are captured by value, since the closure outlives this call.
  out.lookup = [manifest, environment_first](std::string_view name) {
    // For an owned name that the manifest lacks, the answer is nothing, even if the environment
    // sets it.
    return UserManifestOwnsSetting(name) ? manifest(name) : environment_first(name);
  };
  return out;
}

errs::Result<InstalledSettings> LoadInstalledSettingsFor(std::string_view platform,
                                                         const config::Lookup& environment,
                                                         std::string_view home,
                                                         std::string_view deployment) {
  const auto role = UserInstallRole(deployment);
  if (!role || home.empty()) return errs::Fail(kErrPersonalInstallation);
  KV_ASSIGN_OR_RETURN(const config::UserInstallPlan paths,
                      config::UserInstallPaths(platform, environment, home, *role));
  // The expected manifest and vault paths are worked out from the home and role, not read from the
  // manifest, so that it can be checked against them.
  return LoadUserSettingsFrom(UserSettingsSource{.deployment = std::string(deployment),
                                                 .platform = std::string(platform),
                                                 .home = std::string(home),
                                                 .environment = environment,
                                                 .manifest_path = paths.env_file,
                                                 .key_vault_dir = paths.key_vault_dir});
}

errs::Result<InstalledSettings> LoadInstalledSettings(std::string_view deployment) {
  const config::Lookup environment = config::ProcessEnvironment();
  // An unknown home arrives as an empty string, which LoadInstalledSettingsFor refuses.
  return LoadInstalledSettingsFor(config::kPlatform, environment, CurrentUserHome(environment),
                                  deployment);
}

}  // namespace kalvento::app::startup
