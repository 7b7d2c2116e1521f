/*
 * Appends records to one file and shifts it through numbered backups when the next record would
 * pass the limit. Opening makes the directory first, then opens the descriptor and takes the size
 * already on disk, so the limit also counts what earlier runs wrote. Write and Close hold mu_;
 * Rotate takes no lock itself and relies on Write holding it. A negative fd_ means closed, and
 * both calls then return kErrFileClosed.
 */
#include "app/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/os_error.h"
#include "internal/platform/format/format.h"

namespace kalvento::app {
namespace {

// Creates dir and its missing parents with 0750; existing ones stay as
// they are.
errs::Result<void> MakeDirs(const std::string& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return errs::Fail(OSError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = std::filesystem::path(dir).parent_path().string();
  // The recursion stops at an existing directory, at an empty parent (a relative name such as
  // "logs") or at a root that is its own parent.
  if (!parent.empty() && parent != dir) KV_TRY(MakeDirs(parent));
  // EEXIST counts as success because another process may create the directory after the stat
  // above.
  if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
    return errs::Fail(OSError("mkdir", dir, errno));
  }
  return {};
}

std::string Backup(const std::string& path, int n) { return path + "." + std::to_string(n); }

}  // namespace

errs::Result<std::unique_ptr<LogFile>> LogFile::Open(std::string_view dir, std::string_view name,
                                                     bool strict) {
  return OpenWithLimit(dir, name, strict, kLogFileLimit);
}

errs::Result<std::unique_ptr<LogFile>> LogFile::OpenWithLimit(std::string_view dir,
                                                              std::string_view name, bool strict,
                                                              std::int64_t limit) {
  if (dir.empty()) {
    return errs::Fail(errs::New("app: no log directory configured; set KALVENTO_LOG_DIR"));
  }
  if (auto made = MakeDirs(std::string(dir)); !made) {
    return errs::Fail(
        errs::Errorf("app: cannot create the log directory %s: %w", dir, made.error()));
  }
  std::unique_ptr<LogFile> file(
      new LogFile((std::filesystem::path(dir) / name).string(), limit, strict));
  KV_TRY(file->OpenFile());
  return file;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

errs::Result<void> LogFile::OpenFile() {
  int fd;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errs::Fail(errs::Errorf("app: cannot write the log file %s: %w", path_,
                                   OSError("open", path_, errno)));
  }
  fd_ = fd;
  struct stat info {};
  // A failed fstat doesn't fail the open; counting then starts at 0.
  size_ = ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
  return {};
}

errs::Result<std::size_t> LogFile::Write(std::string_view record) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return errs::Fail(kErrFileClosed);
  const auto length = static_cast<std::int64_t>(record.size());
  if (strict_ && length > max_) {
    return errs::Fail(errs::New("app: record exceeds the log file limit"));
  }
  // With a limit of 100 and 90 bytes in the file, a record of 10 still fits, while one of 11
  // rotates first. An empty file never rotates, so a lax file takes an oversized record whole.
  if (size_ > 0 && size_ + length > max_) {
    // A lax file goes on past the limit if the current file could be reopened; without a
    // descriptor even a lax write must fail.
    if (auto rotated = Rotate(); !rotated && (strict_ || fd_ < 0)) {
      return errs::Fail(rotated.error());
    }
  }
  std::size_t written = 0;
  while (written < record.size()) {
    const ssize_t n = ::write(fd_, record.data() + written, record.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // Bytes written before the failure are in the file, so they count towards the limit.
      size_ += static_cast<std::int64_t>(written);
      return errs::Fail(OSError("write", path_, err));
    }
    written += static_cast<std::size_t>(n);
  }
  size_ += static_cast<std::int64_t>(written);
  return written;
}

errs::Result<void> LogFile::Rotate() {
  const int fd = fd_;
  // Cleared before close, so that even a failed close leaves no stale descriptor for a later write
  // or the destructor.
  fd_ = -1;
  if (::close(fd) != 0) return errs::Fail(OSError("close", path_, errno));
  // A failed step puts the current file back, so writes go on where they
  // were; the error says why no rotation happened.
  auto reopen_with = [this](errs::Error cause) -> errs::Result<void> {
    auto reopened = OpenFile();
    if (!reopened) return errs::Fail(errs::Join({std::move(cause), reopened.error()}));
    return errs::Fail(std::move(cause));
  };
  const std::string oldest = Backup(path_, kLogFileBackups);
  if (::unlink(oldest.c_str()) != 0 && errno != ENOENT && strict_) {
    return reopen_with(OSError("remove", oldest, errno));
  }
  // Runs from the highest number down, .4 to .5 and finally .1 to .2, so each name is vacated
  // before the next file moves into it. Gaps (ENOENT) are normal while there are few backups;
  // other failures stop only a strict file.
  for (int n = kLogFileBackups - 1; n >= 1; --n) {
    const std::string from = Backup(path_, n);
    if (::rename(from.c_str(), Backup(path_, n + 1).c_str()) != 0 && errno != ENOENT && strict_) {
      return reopen_with(OSError("rename", from, errno));
    }
  }
  if (::rename(path_.c_str(), Backup(path_, 1).c_str()) != 0 && errno != ENOENT) {
    return reopen_with(OSError("rename", path_, errno));
  }
  size_ = 0;
  return OpenFile();
}

errs::Result<void> LogFile::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return errs::Fail(kErrFileClosed);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errs::Fail(OSError("close", path_, errno));
  return {};
}

}  // namespace kalvento::app
