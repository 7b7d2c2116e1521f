/*
 * Holds an exclusive flock through a file descriptor that one object owns at a time; -1 marks an
 * object that owns none, and closing the descriptor gives up the lock.
 */
#include "internal/platform/instancelock/instance_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kalvento::instancelock {

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

errs::Result<void> InstanceLock::Close() {
  if (fd_ < 0) return errs::Fail(errs::New(std::strerror(EINVAL)));
  const int fd = fd_;
  // Cleared before the close, so the destructor does not close the same number again even when
  // close reports an error.
  fd_ = -1;
  if (::close(fd) != 0) return errs::Fail(errs::New(std::strerror(errno)));
  return {};
}

errs::Result<InstanceLock> TakeInstanceFileLock(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return InstanceLock(fd);
  // Saved first, because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return errs::Fail(kErrAlreadyRunning);
  return errs::Fail(errs::Errorf("flock: %w", errs::New(std::strerror(err))));
}

}  // namespace kalvento::instancelock
