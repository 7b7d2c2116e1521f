#pragma once

// A descriptor that transfers borrow: Close marks it closed at once, but the
// number is released only when the last transfer using it has returned, so a
// transfer never runs on a number another file may have taken.

#include <sys/types.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "devices/scale/driver.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::scale::internal {

// The text of a system error number as an error.
errs::Error SystemError(int err);

class SharedFd {
 public:
  explicit SharedFd(int fd) : fd_(fd) {}
  ~SharedFd();
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;

  // The descriptor for one transfer (give it back with Release), or
  // kErrClosed once closed.
  errs::Result<int> Borrow() KV_EXCLUDES(mu_);
  void Release() KV_EXCLUDES(mu_);
  // Marks the descriptor closed; a second call does nothing. With no transfer
  // running the descriptor is closed now and that result returned; otherwise
  // the last transfer closes it. `interrupt` runs on a descriptor still in
  // use, to cut its transfers short (a socket's shutdown).
  errs::Result<void> Close(const std::function<void(int)>& interrupt = nullptr) KV_EXCLUDES(mu_);

 private:
  sync::Mutex mu_;
  int fd_ KV_GUARDED_BY(mu_);
  int users_ KV_GUARDED_BY(mu_) = 0;
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

// Writes every byte through put (write, send) on a borrowed descriptor,
// retrying interrupted calls; a call that accepts nothing fails with
// kErrDisconnected naming the port.
Transfer WriteAll(SharedFd& fd, std::string_view bytes,
                  ssize_t (*put)(int fd, const char* p, std::size_t n), std::string_view name);

// What waits to be read on the descriptor, without waiting for more: 0 bytes
// when nothing waits, and also at the end of the stream, which the next
// ordinary read reports.
Transfer ReadWaiting(SharedFd& fd, std::span<char> buf);

// Borrows for one scope.
class Borrowed {
 public:
  explicit Borrowed(SharedFd& fd) : fd_(fd), got_(fd.Borrow()) {}
  ~Borrowed() {
    if (got_) fd_.Release();
  }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  const errs::Result<int>& fd() const { return got_; }

 private:
  SharedFd& fd_;
  errs::Result<int> got_;
};

}  // namespace kalvento::devices::scale::internal
