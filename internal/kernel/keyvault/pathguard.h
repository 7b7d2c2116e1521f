#pragma once

// Internal to this component: the held directory chain and the opened
// private file behind the operations of private_files.h.

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::keyvault::internal {

// Read-only handles on every directory of a checked chain, root first;
// closed last-opened first when the guard ends.
class DirectoryGuard {
 public:
  DirectoryGuard() = default;
  DirectoryGuard(DirectoryGuard&& other) noexcept : fds_(std::move(other.fds_)) {
    other.fds_.clear();
  }
  DirectoryGuard& operator=(DirectoryGuard&& other) noexcept;
  ~DirectoryGuard() { Release(); }

  void Release();
  void Hold(int fd) { fds_.push_back(fd); }
  // The handle on the checked directory itself.
  int Last() const { return fds_.back(); }

 private:
  std::vector<int> fds_;
};

// Checks the chain of the cleaned directory dir (creating missing levels
// with create) and holds it.
errs::Result<DirectoryGuard> GuardVaultDirectory(std::string_view dir, bool create);

// An open private file and the chain of its directory.
class PrivateFile {
 public:
  PrivateFile(int fd, struct stat st, DirectoryGuard guard)
      : fd_(fd), st_(st), guard_(std::move(guard)) {}
  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&&) = delete;
  ~PrivateFile();

  int fd() const { return fd_; }
  const struct stat& status() const { return st_; }
  void set_status(const struct stat& st) { st_ = st; }

 private:
  int fd_;
  struct stat st_;
  DirectoryGuard guard_;
};

// Opens path (already known to be a local vault path) as a private file.
errs::Result<PrivateFile> OpenPrivateFile(const std::string& cleaned_path);

// Reads at most max + 1 bytes from fd into a buffer that is wiped on
// failure; kErrStorageUnavailable when reading fails.
errs::Result<std::string> ReadBounded(int fd, std::int64_t max);

bool ValidBound(std::int64_t max);

// The directory part and the last element of a cleaned absolute path.
std::string DirOf(const std::string& cleaned_path);
std::string BaseOf(const std::string& cleaned_path);

// Whether the directory open as dir_fd has no entry but "." and ".."
// (kErrStorageUnavailable when it cannot be listed).
errs::Result<bool> DirectoryEmpty(int dir_fd);

// fsync of the directory open as dir_fd.
errs::Result<void> SyncDirectory(int dir_fd);

// A temporary file ".protected-key-<digits>" created exclusively with mode
// 0600 in the directory open as dir_fd; its name is removed when the holder
// ends.
class TempFile {
 public:
  static errs::Result<TempFile> Create(int dir_fd, const std::string& dir);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  std::string path() const;
  // Flushes (when asked) and closes the file; kErrStorageUnavailable on
  // failure.
  errs::Result<void> Close(bool sync);
  // The file now lives under its final name: nothing left to remove.
  void Published() { name_.clear(); }

 private:
  TempFile(int dir_fd, std::string dir, std::string name, int fd)
      : dir_fd_(dir_fd), dir_(std::move(dir)), name_(std::move(name)), fd_(fd) {}
  int dir_fd_;
  std::string dir_;
  std::string name_;
  int fd_;
};

}  // namespace kalvento::keyvault::internal
