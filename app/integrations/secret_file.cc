#include "app/integrations/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/startup/os_error.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::app::integrations {

namespace {

// More than any key or password; a larger file is not a secret file.
constexpr std::size_t kMaxSecretBytes = 64 << 10;

errs::Result<std::string> ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errs::Fail(startup::OSError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return errs::Fail(startup::OSError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return errs::Fail(errs::New(format::Sprintf("%s is not a regular file", path)));
  }
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      content.append(buf, static_cast<std::size_t>(n));
      if (content.size() <= kMaxSecretBytes) continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = errno;
    ossl::Wipe(buf, sizeof buf);
    ::close(fd);
    if (n < 0) {
      ossl::Wipe(content);
      return errs::Fail(startup::OSError("read", path, err));
    }
    if (content.size() > kMaxSecretBytes) {
      ossl::Wipe(content);
      return errs::Fail(
          errs::New(format::Sprintf("%s is larger than %d bytes", path, kMaxSecretBytes)));
    }
    return content;
  }
}

}  // namespace

errs::Result<ossl::SecretBytes> ReadSecretFile(std::string_view path, std::string_view variable) {
  if (textfold::TrimSpace(path).empty()) return ossl::SecretBytes();
  auto content = ReadWhole(std::string(path));
  if (!content) {
    return errs::Fail(errs::Errorf("%s: cannot be read: %w", variable, content.error()));
  }
  ossl::SecretBytes secret(textfold::TrimSpace(*content));
  ossl::Wipe(*content);
  if (secret.empty())
    return errs::Fail(errs::New(format::Sprintf("%s: the file is empty", variable)));
  return secret;
}

}  // namespace kalvento::app::integrations
