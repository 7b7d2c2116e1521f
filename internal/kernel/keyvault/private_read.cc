/*
 * Checks and reads private files by combining the path checks with the guarded handles of
 * pathguard.h. Each function validates its arguments first, and the handles it opened are closed
 * when it returns, so a positive answer describes only the moment of the check.
 */
#include <sys/stat.h>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/pathguard.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/keyvault/vault_path.h"

namespace kalvento::keyvault {

errs::Result<void> EnsurePrivateDirectory(std::string_view dir) {
  KV_TRY(internal::GuardVaultDirectory(dir, true));
  return {};
}

errs::Result<void> ValidatePrivateFile(std::string_view path) {
  if (!LocalVaultPath(path)) return errs::Fail(kErrStorageUnavailable);
  KV_TRY(internal::OpenPrivateFile(CleanPath(path)));
  return {};
}

errs::Result<ossl::SecretBytes> ReadCiphertext(std::string_view path, std::int64_t max) {
  if (!internal::ValidBound(max)) return errs::Fail(kErrKeyInvalid);
  if (!LocalVaultPath(path)) return errs::Fail(kErrStorageUnavailable);
  KV_ASSIGN_OR_RETURN(internal::PrivateFile file, internal::OpenPrivateFile(CleanPath(path)));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return errs::Fail(kErrStorageUnavailable);
  // Refuses an oversized file before any of its content is brought into memory.
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > max) {
    return errs::Fail(kErrKeyInvalid);
  }
  KV_ASSIGN_OR_RETURN(std::string bytes, internal::ReadBounded(file.fd(), max));
  // The file may have grown or shrunk since the fstat, so the bytes actually read are checked
  // again; ReadBounded returns up to max + 1 to make growth visible.
  if (bytes.empty() || static_cast<std::uint64_t>(bytes.size()) > static_cast<std::uint64_t>(max)) {
    ossl::Wipe(bytes);
    return errs::Fail(kErrKeyInvalid);
  }
  return ossl::SecretBytes::Adopt(std::move(bytes));
}

errs::Result<void> ValidateVaultContents(std::string_view vault_dir, std::string_view role) {
  if (!AccountID(vault_dir, role)) return errs::Fail(kErrStorageUnavailable);
  KV_ASSIGN_OR_RETURN(internal::DirectoryGuard guard,
                      internal::GuardVaultDirectory(vault_dir, false));
  // Lists through the held handle, so the answer concerns the directory that was checked even if
  // its path now leads elsewhere.
  KV_ASSIGN_OR_RETURN(const bool empty, internal::DirectoryEmpty(guard.Last()));
  if (!empty) return errs::Fail(kErrKeyInvalid);
  return {};
}

}  // namespace kalvento::keyvault
