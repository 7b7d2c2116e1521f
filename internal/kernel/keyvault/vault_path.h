#pragma once

// Which paths may hold vault material, and the keychain account named after
// a vault directory and an edition's role.

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::keyvault {

inline constexpr std::string_view kRoleServer = "server";
inline constexpr std::string_view kRoleDesktop = "desktop";

// The lexical form of a path: repeated separators, "." elements, ".."
// elements (with what they cancel) and a trailing separator removed. Only
// the text is looked at; "" cleans to ".".
std::string CleanPath(std::string_view path);

// Absolute, without a zero byte, not beginning with "//" or two backslashes,
// and not the root directory once cleaned. No file system access.
bool LocalVaultPath(std::string_view path);

bool ValidRole(std::string_view role);

// "<role>." and 64 lower-case hex digits of SHA-256 over the account label,
// the role, one zero byte and the cleaned vault directory; fails with
// kErrStorageUnavailable for a directory or role the rules refuse.
errs::Result<std::string> AccountID(std::string_view vault_dir, std::string_view role);

}  // namespace kalvento::keyvault
