/*
 * Walks a directory path from the root, checks each level and keeps it open, then opens, reads and
 * creates files below it. GuardVaultDirectory collects the handles in a DirectoryGuard, and
 * OpenPrivateFile moves that guard into the PrivateFile it returns, so the chain stays held as
 * long as the file is open. TempFile only borrows its directory handle, so the guard that owns the
 * handle must outlive it. Destructors close handles and remove temporary names, which is what
 * cleans up after an early return.
 */
#include "internal/kernel/keyvault/pathguard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/vault_path.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::keyvault::internal {
namespace {

// "/", "/a", "/a/b" for "/a/b".
std::vector<std::string> Chain(const std::string& dir) {
  std::vector<std::string> out{"/"};
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      // For "/a/b" the prefixes end at i = 2 and i = 4. For "/" only i = 1 occurs, and this test
      // keeps the root from being listed twice.
      if (i > 1) out.push_back(dir.substr(0, i));
    }
  }
  return out;
}

bool AcceptableAncestor(const struct stat& st) {
  const bool owner = st.st_uid == ::geteuid() || st.st_uid == 0;
  // 0755 passes and 0777 fails, but 01777 passes: in a sticky directory other users cannot rename
  // or remove entries they do not own.
  const bool guarded = (st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0;
  return owner && guarded;
}

bool PrivateDirectory(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Temporary names that were taken are retried this often before giving up.
constexpr int kTempAttempts = 8;

errs::Result<std::string> TempName() {
  KV_ASSIGN_OR_RETURN(const std::string random, ossl::RandomBytes(8));
  std::uint64_t n = 0;
  // The first byte becomes the most significant: six zero bytes followed by 1 and 2 give 258,
  // hence ".protected-key-258".
  for (unsigned char c : random) n = n << 8 | c;
  return ".protected-key-" + std::to_string(n);
}

}  // namespace

DirectoryGuard& DirectoryGuard::operator=(DirectoryGuard&& other) noexcept {
  if (this != &other) {
    // The handles held so far must be closed before the vector is overwritten, or they would leak.
    Release();
    fds_ = std::move(other.fds_);
    other.fds_.clear();
  }
  return *this;
}

void DirectoryGuard::Release() {
  // Leaves the list empty, so the destructor running after an explicit Release closes nothing
  // twice.
  while (!fds_.empty()) {
    ::close(fds_.back());
    fds_.pop_back();
  }
}

errs::Result<DirectoryGuard> GuardVaultDirectory(std::string_view dir, bool create) {
  if (!LocalVaultPath(dir)) return errs::Fail(kErrStorageUnavailable);
  const std::string cleaned = CleanPath(dir);
  const std::vector<std::string> chain = Chain(cleaned);
  DirectoryGuard guard;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::string& level = chain[i];
    struct stat seen {};
    if (::lstat(level.c_str(), &seen) != 0) {
      if (errno != ENOENT) return errs::Fail(kErrStorageUnavailable);
      if (!create) return errs::Fail(kErrKeyMissing);
      // EEXIST means someone else created the level since the lstat; the checks below decide
      // whether that directory is acceptable.
      if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
        return errs::Fail(kErrStorageUnavailable);
      }
      if (::lstat(level.c_str(), &seen) != 0) return errs::Fail(kErrStorageUnavailable);
    }
    if (!S_ISDIR(seen.st_mode)) return errs::Fail(kErrStorageUnavailable);
    // O_NOFOLLOW covers only the last path element; the elements before it were checked in earlier
    // rounds.
    const int fd = ::open(level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errs::Fail(kErrStorageUnavailable);
    // Held before it is checked, so that the failing returns below close it too.
    guard.Hold(fd);
    struct stat opened {};
    // Differing identities mean the level was swapped between lstat and open.
    if (::fstat(fd, &opened) != 0 || !SameFile(seen, opened) || !AcceptableAncestor(opened)) {
      return errs::Fail(kErrStorageUnavailable);
    }
    // The last level has the stricter rule: root-owned or 0755 is fine for an ancestor but refused
    // here.
    if (i + 1 == chain.size() && !PrivateDirectory(opened)) {
      return errs::Fail(kErrStorageUnavailable);
    }
  }
  return guard;
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : fd_(other.fd_), st_(other.st_), guard_(std::move(other.guard_)) {
  other.fd_ = -1;
}

PrivateFile::~PrivateFile() {
  if (fd_ >= 0) ::close(fd_);
  guard_.Release();
}

errs::Result<PrivateFile> OpenPrivateFile(const std::string& cleaned_path) {
  KV_ASSIGN_OR_RETURN(DirectoryGuard guard, GuardVaultDirectory(DirOf(cleaned_path), false));
  struct stat seen {};
  if (::lstat(cleaned_path.c_str(), &seen) != 0) {
    return errs::Fail(errno == ENOENT ? kErrKeyMissing : kErrStorageUnavailable);
  }
  if (!S_ISREG(seen.st_mode)) return errs::Fail(kErrKeyInvalid);
  // Non-blocking, so a pipe swapped in after the look cannot stall the open;
  // the identity check below then refuses it.
  const int fd = ::open(cleaned_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errs::Fail(kErrStorageUnavailable);
  // From here on the descriptor and the chain belong to file, so each return below releases both.
  PrivateFile file(fd, seen, std::move(guard));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !SameFile(seen, opened)) {
    return errs::Fail(kErrStorageUnavailable);
  }
  // Owner and mode are taken from the open handle, so they describe the very file that will be
  // read.
  if (opened.st_uid != ::geteuid() || (opened.st_mode & 077) != 0) {
    return errs::Fail(kErrStorageUnavailable);
  }
  file.set_status(opened);
  return file;
}

// The upper limit leaves room for the max + 1 in ReadBounded.
bool ValidBound(std::int64_t max) { return max >= 1 && max <= INT64_MAX - 1; }

errs::Result<std::string> ReadBounded(int fd, std::int64_t max) {
  // One byte beyond the bound lets the caller detect excess: with max 8, a result of 9 bytes means
  // the file is too long.
  const auto limit = static_cast<std::uint64_t>(max) + 1;
  std::string out;
  char chunk[16384];
  while (out.size() < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, limit - out.size()));
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ossl::Wipe(chunk, sizeof chunk);
      ossl::Wipe(out);
      return errs::Fail(kErrStorageUnavailable);
    }
    if (n == 0) break;
    if (out.capacity() - out.size() < static_cast<std::size_t>(n)) {
      // Growing copies the buffer: wipe the old one ourselves.
      std::string bigger;
      // At least doubles, which keeps copies few: full chunks grow the buffer to 16384, 32768,
      // then 65536 bytes.
      bigger.reserve(std::max(out.size() * 2, out.size() + static_cast<std::size_t>(n)));
      bigger.append(out);
      ossl::Wipe(out);
      out = std::move(bigger);
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ossl::Wipe(chunk, sizeof chunk);
  return out;
}

std::string DirOf(const std::string& cleaned_path) {
  const std::size_t slash = cleaned_path.rfind('/');
  // "/f" has its only slash at 0 and gives "/", where the plain substr would give an empty string.
  return slash == 0 ? "/" : cleaned_path.substr(0, slash);
}

std::string BaseOf(const std::string& cleaned_path) {
  return cleaned_path.substr(cleaned_path.rfind('/') + 1);
}

errs::Result<bool> DirectoryEmpty(int dir_fd) {
  // The listing reads through its own handle, so the held one keeps its
  // position and stays open.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errs::Fail(kErrStorageUnavailable);
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return errs::Fail(kErrStorageUnavailable);
  }
  bool empty = true;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared first.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  // Taken before closedir, which may change errno. Once an entry was found the answer is settled
  // and errno no longer matters.
  const bool failed = empty && errno != 0;
  ::closedir(listing);
  if (failed) return errs::Fail(kErrStorageUnavailable);
  return empty;
}

errs::Result<void> SyncDirectory(int dir_fd) {
  if (::fsync(dir_fd) != 0) return errs::Fail(kErrStorageUnavailable);
  return {};
}

errs::Result<TempFile> TempFile::Create(int dir_fd, const std::string& dir) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    auto name = TempName();
    if (!name) return errs::Fail(kErrStorageUnavailable);
    const int fd =
        ::openat(dir_fd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(dir_fd, dir, std::move(*name), fd);
    // Only a taken name is worth another attempt with a new random one.
    if (errno != EEXIST) return errs::Fail(kErrStorageUnavailable);
  }
  return errs::Fail(kErrStorageUnavailable);
}

TempFile::TempFile(TempFile&& other) noexcept
    : dir_fd_(other.dir_fd_),
      dir_(std::move(other.dir_)),
      name_(std::move(other.name_)),
      fd_(other.fd_) {
  other.fd_ = -1;
  // An empty name tells the destructor there is nothing to unlink, so the moved-from object cannot
  // delete the file.
  other.name_.clear();
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
}

std::string TempFile::path() const { return (dir_ == "/" ? "" : dir_) + "/" + name_; }

errs::Result<void> TempFile::Close(bool sync) {
  const bool synced = !sync || ::fsync(fd_) == 0;
  // Closes even after a failed flush, and fd_ is then reset so the destructor does not close the
  // number again.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed) return errs::Fail(kErrStorageUnavailable);
  return {};
}

}  // namespace kalvento::keyvault::internal
