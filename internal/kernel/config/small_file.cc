/*
 * Reads a whole regular file into a string under a size limit, through one descriptor that is
 * opened, examined and then read. The two public functions differ only in whether the permission
 * bits are checked as well.
 */
#include "internal/kernel/config/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/platform/format/format.h"
#include "internal/platform/oserror/os_error.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::config {

using oserror::OSError;

namespace {

errs::Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes,
                                   bool owner_only) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errs::Fail(OSError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return errs::Fail(OSError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return errs::Fail(errs::New(format::Sprintf("%s is not a regular file", path)));
  }
  // A single group or other bit refuses the file: 0600 and 0400 pass, 0640 does not.
  if (owner_only && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    return errs::Fail(errs::New(
        format::Sprintf("%s is open to group or others; allow its owner alone (chmod 600)", path)));
  }
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
      // Tested after the append, so content exceeds max_bytes by one buffer at most. A file of
      // exactly max_bytes goes round again and ends on the read that returns 0.
      if (content.size() <= max_bytes) continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = errno;
    ossl::Wipe(buf, sizeof buf);
    ::close(fd);
    if (n < 0 || content.size() > max_bytes) {
      ossl::Wipe(content);
      if (n < 0) return errs::Fail(OSError("read", path, err));
      return errs::Fail(errs::New(format::Sprintf("%s is larger than %d bytes", path, max_bytes)));
    }
    return content;
  }
}

}  // namespace

errs::Result<std::string> ReadSmallFile(const std::string& path, std::size_t max_bytes) {
  return ReadFile(path, max_bytes, /*owner_only=*/false);
}

errs::Result<std::string> ReadPrivateFile(const std::string& path, std::size_t max_bytes) {
  return ReadFile(path, max_bytes, /*owner_only=*/true);
}

}  // namespace kalvento::config
