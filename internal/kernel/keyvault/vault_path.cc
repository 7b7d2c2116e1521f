/*
 * Reduces paths to one spelling, decides which of them may name a vault, and derives a keychain
 * account from a vault directory and a role. AccountID hashes the cleaned path, so "/srv/vault/"
 * and "/srv/./vault" share one account. Only text is compared, so a symbolic link and its target
 * give different accounts.
 */
#include "internal/kernel/keyvault/vault_path.h"

#include <vector>

#include "internal/kernel/keyvault/errors.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::keyvault {
namespace {

// Fixed for good: every keychain account of every installation is derived
// from it, so a changed label would orphan the stored keys. 15 ASCII
// characters and a zero byte.
constexpr std::string_view kAccountLabel{"kalvento-key-v1\0", 16};
// The explicit length keeps the trailing zero byte, which a view built from the bare literal would
// lose.
static_assert(kAccountLabel.size() == 16);

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // "/a/./b/../c/" leaves the parts a and c and becomes "/a/c". The bound includes path.size(),
  // where a trailing separator yields one last empty part that is skipped.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skipped
    } else if (part == "..") {
      // A ".." cancels a named part before it. With none left it is dropped under a root ("/../x"
      // becomes "/x") but kept in a relative path ("../x").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

bool LocalVaultPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  // Tested on the raw text, because CleanPath would fold "//host/x" into "/host/x".
  if (path.starts_with("//") || path.starts_with("\\\\")) return false;
  return CleanPath(path) != "/";
}

bool ValidRole(std::string_view role) { return role == kRoleServer || role == kRoleDesktop; }

errs::Result<std::string> AccountID(std::string_view vault_dir, std::string_view role) {
  if (!ValidRole(role) || !LocalVaultPath(vault_dir)) return errs::Fail(kErrStorageUnavailable);
  std::string input(kAccountLabel);
  input.append(role);
  // LocalVaultPath refuses a zero byte in the directory, so this one marks without doubt where the
  // role ends.
  input.push_back('\0');
  input.append(CleanPath(vault_dir));
  return std::string(role) + "." + encoding::EncodeHex(ossl::SHA256(input));
}

}  // namespace kalvento::keyvault
