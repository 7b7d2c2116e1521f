/*
 * Swaps the content of a private file, but only while the file still holds what the caller
 * expects. ReplaceCiphertextWith checks its arguments and guards the directory, compares the
 * current file, writes the replacement to a temporary file, compares again and then runs the
 * caller's replace step. ReplacePrivateFile is a rename with the arguments that step receives.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/pathguard.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/keyvault/vault_path.h"

namespace kalvento::keyvault {
namespace {

// The file must have one link and hold exactly `expected`.
errs::Result<void> CompareCurrent(const std::string& path, std::string_view expected,
                                  std::int64_t max) {
  KV_ASSIGN_OR_RETURN(internal::PrivateFile file, internal::OpenPrivateFile(path));
  struct stat st {};
  // Stats the open descriptor, so the link count belongs to the very file read below. With a
  // second hard link, the old content would stay reachable under the other name after a rename.
  if (::fstat(file.fd(), &st) != 0) return errs::Fail(kErrStorageUnavailable);
  if (st.st_nlink != 1) return errs::Fail(kErrKeyInvalid);
  KV_ASSIGN_OR_RETURN(std::string current, internal::ReadBounded(file.fd(), max));
  const bool same = ossl::ConstantTimeEqual(current, expected);
  // Wiped before the result is acted on, so the mismatch path clears the copy too.
  ossl::Wipe(current);
  if (!same) return errs::Fail(kErrReadbackMismatch);
  return {};
}

// The caller tests ValidBound(max) first: the cast alone would turn a max of -1 into 2^64 - 1.
bool FitsBound(std::string_view content, std::int64_t max) {
  return !content.empty() &&
         static_cast<std::uint64_t>(content.size()) <= static_cast<std::uint64_t>(max);
}

}  // namespace

errs::Result<void> ReplacePrivateFile(const std::string& temp_path, const std::string& final_path) {
  if (std::rename(temp_path.c_str(), final_path.c_str()) != 0) {
    return errs::Fail(kErrStorageUnavailable);
  }
  return {};
}

errs::Result<void> ReplaceCiphertextWith(std::string_view path, std::string_view expected,
                                         std::string_view replacement, std::int64_t max,
                                         const ReplaceStep& replace) {
  if (!replace) return errs::Fail(kErrStorageUnavailable);
  if (!internal::ValidBound(max) || !FitsBound(expected, max) || !FitsBound(replacement, max)) {
    return errs::Fail(kErrKeyInvalid);
  }
  if (!LocalVaultPath(path)) return errs::Fail(kErrStorageUnavailable);
  const std::string cleaned = CleanPath(path);
  const std::string dir = internal::DirOf(cleaned);
  KV_ASSIGN_OR_RETURN(internal::DirectoryGuard guard, internal::GuardVaultDirectory(dir, false));
  KV_TRY(CompareCurrent(cleaned, expected, max));

  // Created for the target's own directory, because a rename cannot cross file systems.
  KV_ASSIGN_OR_RETURN(internal::TempFile temp, internal::TempFile::Create(guard.Last(), dir));
  {
    std::string_view rest = replacement;
    while (!rest.empty()) {
      const ssize_t n = ::write(temp.fd(), rest.data(), rest.size());
      // A write may take only part: of 100 bytes it may take 60, and the next round offers the
      // other 40. A result of zero counts as failure, so the loop cannot spin.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return errs::Fail(kErrStorageUnavailable);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  KV_TRY(temp.Close(true));
  // Catches a change made to the file while the temporary one was being written.
  KV_TRY(CompareCurrent(cleaned, expected, max));
  // Once a rename has succeeded here, an error from the directory sync below no longer means that
  // the old content is in place.
  KV_TRY(replace(temp.path(), cleaned));
  // The new content is only durable once its directory entry is.
  return internal::SyncDirectory(guard.Last());
}

}  // namespace kalvento::keyvault
