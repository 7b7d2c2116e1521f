#include "internal/protocols/window/native_selected_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kalvento::window {
namespace {

errs::Error SystemFailure(const std::string& what, int err) {
  return errs::Errorf("app: %s: %s", what, std::strerror(err));
}

// The temporary file until it is renamed: closed and removed on every other
// way out.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  errs::Result<void> Write(std::string_view chunk) {
    while (!chunk.empty()) {
      const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errs::Fail(SystemFailure(path_, errno));
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  errs::Result<void> Finish() {
    if (::fsync(fd_) != 0) return errs::Fail(SystemFailure(path_, errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errs::Fail(SystemFailure(path_, errno));
    return {};
  }
  errs::Result<void> RenameOnto(const std::string& destination) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) {
      return errs::Fail(SystemFailure(destination, errno));
    }
    renamed_ = true;
    return {};
  }

 private:
  std::string path_;
  int fd_;
  bool renamed_ = false;
};

// The rename itself reaches the disk with its directory.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

errs::Result<void> ReplaceFileAtomically(const ctx::Context& c, const std::string& destination,
                                         std::string_view temp_prefix, int mode,
                                         const ContentFunc& content) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  std::string dir = std::filesystem::path(destination).parent_path().string();
  if (dir.empty()) dir = ".";
  std::string pattern = dir + "/" + std::string(temp_prefix) + "XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return errs::Fail(SystemFailure(destination, errno));
  TempFile temp(pattern, fd);
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    return errs::Fail(SystemFailure(pattern, errno));
  }
  KV_TRY(content([&temp](std::string_view chunk) { return temp.Write(chunk); }));
  KV_TRY(temp.Finish());
  if (errs::Error err = c.Err()) return errs::Fail(err);
  KV_TRY(temp.RenameOnto(destination));
  SyncDirectory(dir);
  return {};
}

errs::Result<void> WriteNativeSelectedFile(const ctx::Context& c, const std::string& destination,
                                           const ContentFunc& content) {
  return ReplaceFileAtomically(c, destination, ".kalvento-save-", 0600, content);
}

}  // namespace kalvento::window
