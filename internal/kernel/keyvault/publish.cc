#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/pathguard.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/keyvault/vault_path.h"

namespace kalvento::keyvault {
namespace {

class FileWriter : public CiphertextWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}

  errs::Result<void> Write(std::string_view bytes) override {
    while (!bytes.empty() && !failed_) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failed_) return errs::Fail(kErrStorageUnavailable);
    return {};
  }
  bool failed() const { return failed_; }

 private:
  int fd_;
  bool failed_ = false;
};

// Gives the temporary file its final name. The final name existing is
// kErrKeyExists and leaves that file alone. A rename that refuses to replace
// publishes in one step, so a crash can never leave the final file with a
// second link (which would make it unreplaceable); only file systems without
// it get the link followed by the temporary name's removal.
errs::Result<void> Publish(int dir_fd, internal::TempFile& temp, const std::string& name) {
  int rc = 0;
  do {
    rc = ::renameat2(dir_fd, temp.name().c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    temp.Published();
    return internal::SyncDirectory(dir_fd);
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errs::Fail(errno == EEXIST ? kErrKeyExists : kErrStorageUnavailable);
  }
  do {
    rc = ::linkat(dir_fd, temp.name().c_str(), dir_fd, name.c_str(), 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errs::Fail(errno == EEXIST ? kErrKeyExists : kErrStorageUnavailable);
  return internal::SyncDirectory(dir_fd);
}

// The checks shared by the creators: a local path, its directory chain
// created and held.
struct Target {
  std::string path;
  internal::DirectoryGuard guard;
};

errs::Result<Target> PrepareTarget(std::string_view path) {
  if (!LocalVaultPath(path)) return errs::Fail(kErrStorageUnavailable);
  Target t{CleanPath(path), {}};
  KV_ASSIGN_OR_RETURN(t.guard, internal::GuardVaultDirectory(internal::DirOf(t.path), true));
  return t;
}

}  // namespace

errs::Result<void> CreateCiphertextStream(std::string_view path, const WriteFunc& write) {
  if (!write) return errs::Fail(kErrKeyInvalid);
  KV_ASSIGN_OR_RETURN(Target target, PrepareTarget(path));
  const int dir_fd = target.guard.Last();
  KV_ASSIGN_OR_RETURN(internal::TempFile temp,
                      internal::TempFile::Create(dir_fd, internal::DirOf(target.path)));
  FileWriter sink(temp.fd());
  KV_TRY(write(sink));
  if (sink.failed()) return errs::Fail(kErrStorageUnavailable);
  struct stat st {};
  if (::fstat(temp.fd(), &st) != 0) return errs::Fail(kErrStorageUnavailable);
  if (st.st_size <= 0) return errs::Fail(kErrKeyInvalid);
  KV_TRY(temp.Close(true));
  return Publish(dir_fd, temp, internal::BaseOf(target.path));
}

errs::Result<void> CreateCiphertext(std::string_view path, std::string_view content,
                                    std::int64_t max) {
  if (!internal::ValidBound(max) || content.empty() ||
      static_cast<std::uint64_t>(content.size()) > static_cast<std::uint64_t>(max)) {
    return errs::Fail(kErrKeyInvalid);
  }
  return CreateCiphertextStream(path,
                                [content](CiphertextWriter& sink) { return sink.Write(content); });
}

errs::Result<void> CreateEmptyPrivateFile(std::string_view path) {
  KV_ASSIGN_OR_RETURN(Target target, PrepareTarget(path));
  const int dir_fd = target.guard.Last();
  KV_ASSIGN_OR_RETURN(internal::TempFile temp,
                      internal::TempFile::Create(dir_fd, internal::DirOf(target.path)));
  KV_TRY(temp.Close(false));
  return Publish(dir_fd, temp, internal::BaseOf(target.path));
}

}  // namespace kalvento::keyvault
