#include "internal/platform/atomicfile/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kalvento::atomicfile {
namespace {

errs::Error SystemFault(std::string_view op, int err) {
  return errs::Errorf("atomicfile: %s: %s", op, std::strerror(err));
}

// The temporary file: closed and removed unless it was renamed away.
class Temporary {
 public:
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    // On the way out only the removal matters; a failing close of a file
    // about to be removed has nothing left to spoil.
    errs::Discard(Close());
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  errs::Result<void> Create(std::string_view destination) {
    const std::string dest(destination);
    const std::size_t slash = dest.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : dest.substr(0, slash);
    std::string pattern =
        (dir.empty() ? std::string("/") : dir + "/") + std::string(kTemporaryPrefix) + "XXXXXX";
    // mkstemp creates the file with mode 0600.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return errs::Fail(SystemFault("create", errno));
    fd_ = fd;
    path_ = std::move(pattern);
    return {};
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  errs::Result<void> Close() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errs::Fail(SystemFault("close", errno));
    return {};
  }
  void Renamed() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

errs::Result<void> Write(const ctx::Context& c, std::string_view destination,
                         const WriteFunc& write) {
  if (errs::Error ended = c.Err()) return errs::Fail(ended);
  if (destination.empty()) return errs::Fail(errs::New("atomicfile: no destination"));
  Temporary temp;
  KV_TRY(temp.Create(destination));
  KV_TRY(write(temp.fd()));
  if (::fsync(temp.fd()) != 0) return errs::Fail(SystemFault("sync", errno));
  KV_TRY(temp.Close());
  if (errs::Error ended = c.Err()) return errs::Fail(ended);
  const std::string dest(destination);
  if (::rename(temp.path().c_str(), dest.c_str()) != 0) {
    return errs::Fail(SystemFault("rename", errno));
  }
  temp.Renamed();
  return {};
}

}  // namespace kalvento::atomicfile
