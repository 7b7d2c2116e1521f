/*
 * Loads one secret from the file a setting names. A blank path yields an empty secret without
 * touching the disk; otherwise a bounded read, the trimming and the emptiness check follow in
 * turn, and a failure message starts with the variable's name.
 */
#include "internal/kernel/config/secret_file.h"

#include <string>

#include "internal/kernel/config/small_file.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::config {

namespace {

// More than any key or password; a larger file is not a secret file.
constexpr std::size_t kMaxSecretBytes = 64 << 10;

}  // namespace

errs::Result<ossl::SecretBytes> ReadSecretFile(std::string_view path, std::string_view variable) {
  if (textfold::TrimSpace(path).empty()) return ossl::SecretBytes();
  auto content = config::ReadSmallFile(std::string(path), kMaxSecretBytes);
  if (!content) {
    return errs::Fail(errs::Errorf("%s: cannot be read: %w", variable, content.error()));
  }
  ossl::SecretBytes secret(textfold::TrimSpace(*content));
  // The secret is built from content first, so the wipe has to follow it; standing before the
  // emptiness check, it covers both returns below.
  ossl::Wipe(*content);
  if (secret.empty())
    return errs::Fail(errs::New(format::Sprintf("%s: the file is empty", variable)));
  return secret;
}

}  // namespace kalvento::config
