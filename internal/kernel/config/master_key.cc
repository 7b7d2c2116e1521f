/*
 * Finds the master key for a configuration load and turns it into 32 bytes. LoadMasterKey takes
 * the text from the key variable, or else from a key file whose permission bits pass, and hands it
 * to DecodeMasterKey. Empty text leads to a random key outside production and to a reported
 * problem in production. Failures are added to the caller's Problems, and the source comes back
 * without a key.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal/kernel/config/small_file.h"
#include "internal/kernel/config/steps.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/format/format.h"
#include "internal/platform/oserror/os_error.h"
#include "internal/platform/ossl/random.h"

namespace kalvento::config {
namespace {

constexpr std::string_view kKeyVar = "KALVENTO_MASTER_KEY";
constexpr std::string_view kKeyFileVar = "KALVENTO_MASTER_KEY_FILE";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kHexChars = 64;
constexpr std::size_t kBase64Chars = 44;

std::string Expected() {
  return format::Sprintf("expected %d hex characters or %d base64 characters (%d bytes)", kHexChars,
                         kBase64Chars, kKeyBytes);
}

// A key file holds 32 bytes as text; anything this long is no key file.
constexpr std::size_t kMaxKeyFileBytes = 4096;

}  // namespace

errs::Result<ossl::SecretBytes> DecodeMasterKey(std::string_view text) {
  std::string bytes;
  if (text.size() == kBase64Chars) {
    auto decoded = encoding::kStdBase64.DecodeLenient(text);
    if (!decoded) {
      return errs::Fail(errs::New(
          format::Sprintf("looks like base64 but is not: %v; %s", decoded.error(), Expected())));
    }
    bytes = std::move(*decoded);
    // 44 characters are eleven base64 groups, which give 33 bytes unpadded, 32 with one "=" and 31
    // with two, so the text length alone does not prove a 32-byte key.
    if (bytes.size() != kKeyBytes) {
      const std::size_t got = bytes.size();
      ossl::Wipe(bytes);
      return errs::Fail(errs::New(format::Sprintf("decodes to %d bytes; %s", got, Expected())));
    }
  } else if (text.size() == kHexChars) {
    // Two hex digits make one byte, so 64 digits give 32 bytes and no size check follows.
    auto decoded = encoding::DecodeHex(text);
    if (!decoded) {
      return errs::Fail(errs::New(
          format::Sprintf("looks like hex but is not: %v; %s", decoded.error(), Expected())));
    }
    bytes = std::move(*decoded);
  } else {
    return errs::Fail(
        errs::New(format::Sprintf("is %d characters long; %s", text.size(), Expected())));
  }
  return ossl::SecretBytes::Adopt(std::move(bytes));
}

// An empty Error means the file passes. Mode 0640 passes because group read is allowed, 0660 fails
// on the group write bit, and 0666 gets the first message because the bits for others are tested
// first.
errs::Error KeyFileIsPrivate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errs::New(format::Sprintf("cannot be read: %v", oserror::OSError("stat", path, errno)));
  }
  const unsigned perm = st.st_mode & 0777;
  if ((perm & 0007) != 0) {
    return errs::New(format::Sprintf(
        "is readable by every account on this machine (mode %04o); the database's encryption is "
        "worth nothing to anybody who can read the key. Run: chmod o-rwx %s",
        perm, path));
  }
  if ((perm & 0020) != 0) {
    return errs::New(format::Sprintf(
        "can be overwritten by other accounts (mode %04o); a replaced key makes every sealed "
        "record unreadable for good. Run: chmod g-w %s",
        perm, path));
  }
  return errs::Error();
}

// LoadMasterKey calls this after KeyFileIsPrivate, which reports a failed stat; here such a
// failure just counts as not readable.
bool GroupCanRead(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & 0040) != 0;
}

MasterKeySource LoadMasterKey(const Lookup& lookup, Environment env, Problems& problems) {
  MasterKeySource source;
  std::string text;
  if (IsSet(lookup, kKeyVar)) {
    text = Value(lookup, kKeyVar, "");
  } else if (IsSet(lookup, kKeyFileVar)) {
    const std::string path = Value(lookup, kKeyFileVar, "");
    if (const errs::Error fault = KeyFileIsPrivate(path)) {
      problems.Add(kKeyFileVar, fault.Message());
      return source;
    }
    // Both fields are set before the read, so they are still filled in when reading or decoding
    // fails.
    source.group_readable = GroupCanRead(path);
    source.file = path;
    auto content = ReadSmallFile(path, kMaxKeyFileBytes);
    if (!content) {
      problems.Add(kKeyFileVar, format::Sprintf("cannot be read: %v", content.error()));
      return source;
    }
    text = Trim(*content);
    ossl::Wipe(*content);
  }

  // Text is empty here when neither variable is set or when the key file holds only white space.
  if (!text.empty()) {
    auto key = DecodeMasterKey(text);
    // Wiped before the result is looked at, so the text is cleared on success and on failure.
    ossl::Wipe(text);
    if (!key) {
      problems.Add(kKeyVar, key.error().Message());
      return source;
    }
    source.key = std::move(*key);
    return source;
  }

  if (env.IsProduction()) {
    problems.Add(kKeyVar,
                 "required in production: without it every restart would generate a new key and "
                 "orphan all stored data");
    return source;
  }
  auto fresh = ossl::RandomBytes(kKeyBytes);
  if (!fresh) {
    problems.Add(kKeyVar, format::Sprintf("cannot generate a development key: %v", fresh.error()));
    return source;
  }
  source.key = ossl::SecretBytes::Adopt(std::move(*fresh));
  source.ephemeral = true;
  return source;
}

}  // namespace kalvento::config
