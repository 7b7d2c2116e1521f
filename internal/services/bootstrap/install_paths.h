#pragma once

// Paths and argument checks shared by the operations on the installation
// directory.

#include <string>
#include <string_view>

#include "internal/kernel/keyvault/vault_path.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::bootstrap {

// The file `name` directly in `dir`.
inline std::string InstallPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(name);
  return out;
}

// An absolute directory other than the root, and a 32-byte master key.
inline bool ValidInstallDir(std::string_view dir, std::string_view master_key) {
  return master_key.size() == kMasterKeySize && !dir.empty() && dir.front() == '/' &&
         keyvault::CleanPath(dir) != "/";
}

}  // namespace kalvento::bootstrap
