#pragma once

// One process of the program per installation on this computer: an
// exclusive, non-blocking advisory lock on an open file. The system releases
// it when the file is closed or the process ends, so a crash leaves no stale
// lock.

#include "internal/platform/errs/errs.h"

namespace kalvento::instancelock {

inline const errs::Error kErrAlreadyRunning = errs::New(
    "app: Kalvento is already running on this computer.\nOnly one instance may use the "
    "pharmacy's data at a time; a second one would\nwalk past the safeguards that keep two "
    "people from filling the same order.\nSwitch to the window that is already open. If there "
    "is none, the previous\ninstance is still shutting down — wait a moment and start again.\n"
    "Do not delete the lock file; it is released on its own.");

class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Closes the file, which releases the lock; a lock without a file answers
  // the system's invalid-argument error.
  errs::Result<void> Close();

 private:
  int fd_ = -1;
};

// Takes the lock on fd, which the lock then owns. On failure fd is closed:
// kErrAlreadyRunning when another holds it, else "flock: <cause>".
errs::Result<InstanceLock> TakeInstanceFileLock(int fd);

}  // namespace kalvento::instancelock
