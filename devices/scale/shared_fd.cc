/*
 * Lends one descriptor to overlapping transfers and closes it when closing has been requested and
 * the last borrower is gone. WriteAll and ReadWaiting hold a Borrowed for their whole run, which
 * pairs Borrow with Release on every return path. The mutex covers the bookkeeping, not the
 * transfers, so Close need not wait for a slow one.
 */
#include "devices/scale/shared_fd.h"

#include <poll.h>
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
    // mu_ stays held, so no Release can close the number while interrupt works on it.
    if (interrupt) interrupt(fd_);
    return {};
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errs::Fail(SystemError(errno));
  return {};
}

Transfer WriteAll(SharedFd& fd, std::string_view bytes,
                  ssize_t (*put)(int fd, const char* p, std::size_t n), std::string_view name) {
  Borrowed b(fd);
  if (!b.fd()) return {0, b.fd().error()};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = put(*b.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, SystemError(errno)};
    }
    // Without this exit a put that keeps returning 0 would loop forever.
    if (n == 0) return {done, errs::Errorf("%w: %s accepted no bytes", kErrDisconnected, name)};
    done += static_cast<std::size_t>(n);
  }
  return {done, {}};
}

Transfer ReadWaiting(SharedFd& fd, std::span<char> buf) {
  Borrowed b(fd);
  if (!b.fd()) return {0, b.fd().error()};
  pollfd p{*b.fd(), POLLIN, 0};
  // A hang-up without POLLIN also counts as nothing waiting.
  if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return {0, {}};
  const ssize_t n = ::read(*b.fd(), buf.data(), buf.size());
  if (n >= 0) return {static_cast<std::size_t>(n), {}};
  if (errno == EAGAIN || errno == EINTR) return {0, {}};
  return {0, SystemError(errno)};
}

}  // namespace kalvento::devices::scale::internal
