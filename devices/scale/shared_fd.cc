#include "devices/scale/shared_fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "devices/scale/errors.h"

namespace kalvento::devices::scale::internal {

errs::Error SystemError(int err) { return errs::New(std::strerror(err)); }

SharedFd::~SharedFd() {
  sync::MutexLock lock(mu_);
  if (!closed_ && fd_ >= 0) ::close(fd_);
}

errs::Result<int> SharedFd::Borrow() {
  sync::MutexLock lock(mu_);
  if (closed_) return errs::Fail(kErrClosed);
  ++users_;
  return fd_;
}

void SharedFd::Release() {
  sync::MutexLock lock(mu_);
  --users_;
  if (closed_ && users_ == 0 && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

errs::Result<void> SharedFd::Close(const std::function<void(int)>& interrupt) {
  sync::MutexLock lock(mu_);
  if (closed_) return {};
  closed_ = true;
  if (users_ > 0) {
    if (interrupt) interrupt(fd_);
    return {};
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errs::Fail(SystemError(errno));
  return {};
}

}  // namespace kalvento::devices::scale::internal
