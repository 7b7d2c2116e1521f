#include "internal/services/server/nativebackups/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "internal/kernel/crypto/master_key.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/server/nativebackups/content_digest.h"
#include "internal/services/server/nativebackups/faults.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"

namespace kalvento::nativebackups {
namespace {

// The descriptor closes with its holder.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The dump's verdict on the copy under the installation's keys: its
// manifest; invalid_file for a file that is no dump of this build, does not
// match its record or was changed without the key (a payload that is not
// where it was sealed for, a mac that does not match); wrong_key for one
// sealed under another key.
errs::Result<store::dump::Manifest> InspectCopy(const std::string& path,
                                                std::string_view master_key) {
  errs::Result<std::shared_ptr<const store::dump::Keys>> keys =
      store::dump::Keys::FromMasterKey(master_key);
  if (!keys) return errs::Fail(BackupFault("backup.failed", keys.error()));
  OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (file.fd < 0) return errs::Fail(BackupFault("backup.failed"));
  store::dump::FdInput in(file.fd);
  errs::Result<store::dump::Manifest> inspected = store::dump::Inspect(&in, keys->get());
  if (inspected) return inspected;
  if (errs::Is(inspected.error(), store::dump::kErrForeignKey)) {
    return errs::Fail(BackupFault("backup.wrong_key"));
  }
  if (errs::Is(inspected.error(), store::dump::kErrUnreadableFormat) ||
      errs::Is(inspected.error(), store::dump::kErrMismatch)) {
    // The panel names only the code; why the file was refused (a change, a
    // format that cannot vouch for itself) is for the administrator's log.
    logx::Default().Warn("nativebackups: the chosen backup is refused", "error",
                         inspected.error().Message());
    return errs::Fail(BackupFault("backup.invalid_file"));
  }
  return errs::Fail(BackupFault("backup.failed", inspected.error()));
}

errs::Result<Staged> CheckCopy(Staged staged, std::string_view master_key) {
  KV_ASSIGN_OR_RETURN(staged.manifest, InspectCopy(staged.path, master_key));
  KV_TRY(CheckBackupKey(staged.manifest, master_key));
  errs::Result<bootstrap::Digest32> content = ContentDigestOfFile(staged.path);
  if (!content) return errs::Fail(BackupFault("backup.failed", content.error()));
  staged.content_digest = *content;
  return staged;
}

}  // namespace

std::string BackupPath(std::string_view backup_dir, std::string_view id) {
  return std::string(backup_dir) + "/" + std::string(id) + std::string(serverbackups::kExtension);
}

errs::Result<void> CheckBackupKey(const store::dump::Manifest& manifest,
                                  std::string_view master_key) {
  errs::Result<std::shared_ptr<const crypto::MasterKey>> key = crypto::NewMasterKey(master_key);
  if (!key) return errs::Fail(BackupFault("backup.failed"));
  const std::string own = (*key)->ID().String();
  if (manifest.key_ids.empty()) return errs::Fail(BackupFault("backup.wrong_key"));
  for (const std::string& id : manifest.key_ids) {
    if (id != own) return errs::Fail(BackupFault("backup.wrong_key"));
  }
  return {};
}

errs::Result<Staged> StageBackup(const ctx::Context& c, const std::string& chosen,
                                 const std::string& backup_dir, const std::string& id,
                                 std::string_view master_key) {
  if (errs::Error ended = c.Err()) return errs::Fail(BackupFault("backup.failed", ended));
  // Not blocking on a pipe: only a regular file is a backup.
  OpenFile source{::open(chosen.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat info {};
  if (source.fd < 0 || ::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size == 0) {
    return errs::Fail(BackupFault("backup.invalid_file"));
  }
  if (auto made = keyvault::EnsurePrivateDirectory(backup_dir); !made) {
    return errs::Fail(BackupFault("backup.failed", made.error()));
  }
  Staged staged;
  staged.id = id;
  staged.path = BackupPath(backup_dir, id);
  const std::size_t slash = chosen.rfind('/');
  staged.file_name = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
  ossl::SHA256Hash hash;
  bool read_failed = false;
  errs::Result<void> copied = keyvault::CreateCiphertextStream(
      staged.path, [&](keyvault::CiphertextWriter& out) -> errs::Result<void> {
        store::dump::FdInput in(source.fd);
        std::array<char, 64 * 1024> buffer{};
        while (true) {
          if (errs::Error ended = c.Err()) return errs::Result<void>(errs::Fail(ended));
          errs::Result<std::size_t> got = in.Read(buffer);
          if (!got) {
            read_failed = true;
            return errs::Result<void>(errs::Fail(got.error()));
          }
          if (*got == 0) return errs::Result<void>();
          const std::string_view bytes(buffer.data(), *got);
          KV_TRY(out.Write(bytes));
          hash.Update(bytes);
          staged.size_bytes += static_cast<std::int64_t>(*got);
        }
      });
  if (!copied)
    return errs::Fail(read_failed ? BackupFault("backup.invalid_file")
                                  : BackupFault("backup.failed", copied.error()));
  staged.file_digest = bootstrap::ToDigest(hash.Sum());
  errs::Result<Staged> checked = CheckCopy(std::move(staged), master_key);
  if (!checked) ::unlink(BackupPath(backup_dir, id).c_str());
  return checked;
}

errs::Result<void> VerifyStaged(const Staged& staged, std::string_view master_key) {
  if (!keyvault::ValidatePrivateFile(staged.path))
    return errs::Fail(BackupFault("backup.invalid_file"));
  errs::Result<bootstrap::Digest32> digest = FileDigest(staged.path);
  if (!digest) return errs::Fail(BackupFault("backup.failed", digest.error()));
  if (*digest != staged.file_digest) return errs::Fail(BackupFault("backup.invalid_file"));
  KV_ASSIGN_OR_RETURN(const store::dump::Manifest manifest, InspectCopy(staged.path, master_key));
  return CheckBackupKey(manifest, master_key);
}

}  // namespace kalvento::nativebackups
