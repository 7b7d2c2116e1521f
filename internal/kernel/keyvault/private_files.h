#pragma once

// Private files in private directories of the effective user: every
// operation first proves that no directory from the root down to the file
// can be swapped or written by someone else, opens nothing through a
// symbolic link, creates a file exactly once (a hard link from a flushed
// temporary file) and replaces it only while it holds the content the
// caller expects. Failures are the sentinels of errors.h.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::keyvault {

// The largest size bound a caller may give.
inline constexpr std::int64_t kMaxCiphertextBound = INT64_MAX - 1;

// Creates what is missing of the directory's chain (mode 0700, level by
// level) and checks the chain: every directory reached without a link,
// owned by the user or root, not writable by group or others unless sticky;
// the directory itself owned by the user with no group or other bit.
errs::Result<void> EnsurePrivateDirectory(std::string_view dir);

// Whether path is a private file (regular, owned by the user, no group or
// other bit) in a private directory.
errs::Result<void> ValidatePrivateFile(std::string_view path);

// The content of a private file of 1 to max bytes.
errs::Result<ossl::SecretBytes> ReadCiphertext(std::string_view path, std::int64_t max);

// The byte sink a stream creator writes to. A failed or short write marks
// it failed and answers kErrStorageUnavailable.
class CiphertextWriter {
 public:
  virtual ~CiphertextWriter() = default;
  virtual errs::Result<void> Write(std::string_view bytes) = 0;
};
using WriteFunc = std::function<errs::Result<void>(CiphertextWriter&)>;

// Creates path once with 1 to max bytes of content; an existing name gives
// kErrKeyExists and keeps its content.
errs::Result<void> CreateCiphertext(std::string_view path, std::string_view content,
                                    std::int64_t max);
// Creates path once with what write puts into the sink (at least one byte).
// A failure of write is returned unchanged.
errs::Result<void> CreateCiphertextStream(std::string_view path, const WriteFunc& write);
// Creates an empty private file once.
errs::Result<void> CreateEmptyPrivateFile(std::string_view path);

// The step that puts the flushed temporary file in place of the final one.
using ReplaceStep =
    std::function<errs::Result<void>(const std::string& temp_path, const std::string& final_path)>;
// Renames temp over final; a failed rename gives kErrStorageUnavailable.
errs::Result<void> ReplacePrivateFile(const std::string& temp_path, const std::string& final_path);

// Replaces the content of a private file with a single link only while it
// holds exactly `expected` (checked before writing the new content and again
// just before replacing: kErrReadbackMismatch when it differs). Both
// contents have 1 to max bytes. The directory is flushed after the step.
errs::Result<void> ReplaceCiphertextWith(std::string_view path, std::string_view expected,
                                         std::string_view replacement, std::int64_t max,
                                         const ReplaceStep& replace);

// Whether the key-vault directory of the role is a private directory with
// no entry at all (the keychain holds the key; the directory stays empty).
errs::Result<void> ValidateVaultContents(std::string_view vault_dir, std::string_view role);

}  // namespace kalvento::keyvault
