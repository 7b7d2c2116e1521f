#include "internal/services/server/serverinstallation/native_installation_data.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/keyvault/vault_path.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/server/serverinstallation/native_bootstrap_fault.h"

namespace kalvento::app::installation {
namespace {

enum class OwnedKind { kFile, kDirectory };

std::optional<std::string> OwnedSetting(const config::Lookup& settings, std::string_view name) {
  std::optional<std::string> value = config::Get(settings, name);
  if (!value) return std::nullopt;
  std::string_view trimmed = textfold::TrimSpace(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::map<std::string, OwnedKind> OwnedPaths(const config::Lookup& settings) {
  std::map<std::string, OwnedKind> allowed;
  if (auto dir = OwnedSetting(settings, "KALVENTO_CONFIG_DIR")) {
    allowed[keyvault::CleanPath(*dir + "/kalvento.env")] = OwnedKind::kFile;
  }
  for (std::string_view name : {"KALVENTO_KEY_VAULT_DIR", "KALVENTO_LOG_DIR"}) {
    if (auto dir = OwnedSetting(settings, name))
      allowed[keyvault::CleanPath(*dir)] = OwnedKind::kDirectory;
  }
  if (auto dir = OwnedSetting(settings, "KALVENTO_BOOTSTRAP_DIR")) {
    for (std::string_view file : {"runtime.sealed", "activation.sealed", "bootstrap.lock"}) {
      allowed[keyvault::CleanPath(*dir + "/" + std::string(file))] = OwnedKind::kFile;
    }
  }
  return allowed;
}

// Whether some allowed path lies below dir.
bool OwnedOnTheWay(const std::map<std::string, OwnedKind>& allowed, const std::string& dir) {
  const std::string prefix = dir + "/";
  for (const auto& [path, kind] : allowed) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

// The names in a directory; nothing when it cannot be read.
std::optional<std::vector<std::string>> OwnedEntries(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  return names;
}

errs::Result<void> OwnedWalk(const std::map<std::string, OwnedKind>& allowed,
                             const std::string& dir, int depth) {
  // The allowed paths are a handful of levels deep; a deeper tree is not
  // one of ours.
  if (depth > 64) return errs::Fail(kErrNativeInstallationOccupied);
  std::optional<std::vector<std::string>> names = OwnedEntries(dir);
  if (!names) return errs::Fail(startup::kErrPersonalInstallation);
  for (const std::string& name : *names) {
    const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errs::Fail(startup::kErrPersonalInstallation);
    if (S_ISLNK(info.st_mode)) return errs::Fail(kErrNativeInstallationOccupied);
    const bool is_dir = S_ISDIR(info.st_mode);
    if (auto it = allowed.find(path); it != allowed.end()) {
      const bool fits = it->second == OwnedKind::kDirectory ? is_dir : S_ISREG(info.st_mode);
      if (!fits) return errs::Fail(kErrNativeInstallationOccupied);
      continue;
    }
    if (!is_dir || !OwnedOnTheWay(allowed, path)) {
      return errs::Fail(kErrNativeInstallationOccupied);
    }
    KV_TRY(OwnedWalk(allowed, path, depth + 1));
  }
  return {};
}

}  // namespace

errs::Result<void> GuardNativeInstallationData(const config::Lookup& settings) {
  std::optional<std::string> data = OwnedSetting(settings, "KALVENTO_DATA_DIR");
  if (!data) return errs::Fail(startup::kErrPersonalInstallation);
  KV_TRY(keyvault::EnsurePrivateDirectory(*data));
  return OwnedWalk(OwnedPaths(settings), keyvault::CleanPath(*data), 0);
}

}  // namespace kalvento::app::installation
