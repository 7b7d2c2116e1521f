/*
 * Derives a stable workstation id from a seed file in the data directory and the system's
 * installation identity. RuntimeWorkstationID first has EnsureWorkstationSeed create the seed if
 * nothing is there, then inspects, reads and decodes the file and hashes it with the identity.
 * Creation goes through a temporary file and a hard link, so the seed appears under its name
 * complete or not at all.
 */
#include "internal/services/workstation/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "internal/kernel/config/small_file.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/oserror/os_error.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::workstation {

namespace {

// Guards the zero byte at the end of the label: a view built from the literal without its length
// would stop before it and change every digest.
static_assert(kIdentityLabel.size() == 24 && kIdentityLabel.back() == '\0');

constexpr std::size_t kSeedBytes = 32;
constexpr std::size_t kIdentityDigestBytes = 16;
// A machine identity is one short line; more than this is never read.
constexpr std::size_t kIdentityFileLimit = 4096;

// Closes the descriptor when the scope ends.
class FD {
 public:
  explicit FD(int fd) : fd_(fd) {}
  ~FD() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  FD(const FD&) = delete;
  FD& operator=(const FD&) = delete;
  int get() const { return fd_; }
  // Closes now and gives the failure, if any.
  int Close() {
    // The descriptor is given up before the close, so the destructor does not close that number
    // again, even after a failure.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Up to `limit` bytes from the descriptor; the errno of a failed read.
errs::Result<std::string> ReadUpTo(int fd, std::size_t limit, const std::string& path) {
  std::string out(limit, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it goes on until the limit or the end of the
  // file.
  while (got < limit) {
    const ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errs::Fail(oserror::OSError("read", path, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

errs::Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errs::Fail(oserror::OSError("write", path, errno));
    // A write may take only part of the data; the rest goes out in the next round.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// ENOTDIR means that a parent in the path is not a directory, so the file cannot exist either.
bool Absent(int err) { return err == ENOENT || err == ENOTDIR; }

// Removes the temporary file when the scope ends, whatever happened.
class Unlinker {
 public:
  explicit Unlinker(std::string path) : path_(std::move(path)) {}
  // After a successful link this removes only the temporary name; the seed lives on under its own.
  ~Unlinker() { ::unlink(path_.c_str()); }
  Unlinker(const Unlinker&) = delete;
  Unlinker& operator=(const Unlinker&) = delete;

 private:
  std::string path_;
};

}  // namespace

std::span<const std::string> MachineIDFiles() {
  // Static, because the returned span points into it.
  static const std::string files[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  return files;
}

errs::Result<std::string> InstallationIDFrom(std::span<const std::string> files) {
  for (const std::string& file : files) {
    FD fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (Absent(errno)) continue;
      return errs::Fail(oserror::OSError("open", file, errno));
    }
    KV_ASSIGN_OR_RETURN(const std::string text, ReadUpTo(fd.get(), kIdentityFileLimit, file));
    // Without a line break find gives npos, and substr then takes the whole text.
    const std::string_view first = std::string_view(text).substr(0, text.find('\n'));
    const std::string_view id = textfold::TrimSpace(first);
    if (!id.empty()) return std::string(id);
  }
  return errs::Fail(kErrNoSystemIdentity);
}

errs::Result<std::string> OSInstallationID() { return InstallationIDFrom(MachineIDFiles()); }

errs::Result<void> EnsureWorkstationSeed(const std::string& path,
                                         const std::function<void()>& before_publish) {
  struct stat st {};
  // lstat looks at the link itself, so even a dangling link counts as present.
  if (::lstat(path.c_str(), &st) == 0) return {};
  if (!Absent(errno)) return errs::Fail(oserror::OSError("lstat", path, errno));

  KV_ASSIGN_OR_RETURN(const std::string seed, ossl::RandomBytes(kSeedBytes));
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  // A bare file name has no parent path. The temporary file must share the seed's directory, since
  // a hard link cannot cross file systems.
  if (dir.empty()) dir = ".";
  // mkostemp writes the final name over the X's in place, so the text must be mutable and is right
  // for later use only after that call.
  std::string temp = (dir / ".workstation-identity-XXXXXX").string();
  // Created with owner-only permissions.
  FD fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return errs::Fail(oserror::OSError("create", temp, errno));
  const Unlinker remove_temp(temp);
  KV_TRY(WriteAll(fd.get(), encoding::EncodeHex(seed), temp));
  // The contents must reach the disk before the name is published; otherwise a crash could leave a
  // short seed file, which is never replaced.
  if (::fsync(fd.get()) != 0) return errs::Fail(oserror::OSError("fsync", temp, errno));
  if (const int err = fd.Close(); err != 0) {
    return errs::Fail(oserror::OSError("close", temp, err));
  }
  if (before_publish) before_publish();
  // A link never replaces what is there: of two processes starting at once,
  // the first to publish wins and the other uses its seed.
  for (;;) {
    if (::link(temp.c_str(), path.c_str()) == 0) return {};
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EEXIST) return {};
    return errs::Fail(
        errs::Errorf("workstation: publish identity: %w", oserror::OSError("link", path, err)));
  }
}

errs::Result<domain::stations::StationID> RuntimeWorkstationID(std::string_view data_dir,
                                                               std::string_view os_identity) {
  // Checked before the seed is touched, so a missing identity creates no file.
  if (textfold::TrimSpace(os_identity).empty()) return errs::Fail(kErrIdentityUnavailable);
  const std::string path = (std::filesystem::path(data_dir) / kSeedFileName).string();
  KV_TRY(EnsureWorkstationSeed(path));

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errs::Fail(oserror::OSError("lstat", path, errno));
  // lstat does not follow links, so a link or a directory is refused here, as is a size other than
  // 64.
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != kSeedFileBytes) {
    return errs::Fail(kErrInvalidIdentityFile);
  }
  // Opened without following a link put there since the inspection, and
  // read one byte past the seed so that a file grown since counts as damaged.
  FD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    // ELOOP is how O_NOFOLLOW reports a link in the last place of the path.
    if (errno == ELOOP) return errs::Fail(kErrInvalidIdentityFile);
    return errs::Fail(oserror::OSError("open", path, errno));
  }
  KV_ASSIGN_OR_RETURN(const std::string text, ReadUpTo(fd.get(), kSeedFileBytes + 1, path));
  if (text.size() != kSeedFileBytes) return errs::Fail(kErrInvalidIdentityFile);
  errs::Result<std::string> seed = encoding::DecodeHex(text);
  if (!seed || seed->size() != kSeedBytes) return errs::Fail(kErrInvalidSeed);

  // The hashed input is the 24-byte label, the 32 raw seed bytes, a zero byte and the identity, 57
  // bytes plus the identity's length. The identity goes in untrimmed, so a stray blank would give
  // another station.
  std::string input(kIdentityLabel);
  input += *seed;
  input += '\0';
  input += os_identity;
  const std::string digest = ossl::SHA256(input);
  // Sixteen digest bytes become 32 digits, which with the 7-character prefix make an id of 39
  // characters.
  return domain::stations::ParseStationID(
      std::string(kIdentityPrefix) + encoding::EncodeHex(digest.substr(0, kIdentityDigestBytes)));
}

}  // namespace kalvento::workstation
