// The TCP transport: a balance (or a serial-to-Ethernet adapter) at
// host:port.

#include "devices/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>

#include "devices/scale/driver.h"
#include "devices/scale/errors.h"
#include "devices/scale/shared_fd.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::scale {
namespace {

using namespace std::chrono_literals;

// One connected socket, serving as its own deadline setter. The mutex covers the deadline alone
// and is not held while Read waits, so setting a deadline never has to wait for data.
class TCPTransport final : public Transport, public DeadlineSetter {
 public:
  TCPTransport(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)) {}

  errs::Result<void> Close() override {
    // Shutting down both directions wakes a poll that waits on the socket in another thread, so a
    // blocked Read need not sit out its slice.
    return fd_.Close([](int fd) { ::shutdown(fd, SHUT_RDWR); });
  }

  errs::Result<void> SetReadDeadline(ctx::SteadyTime deadline) override {
    sync::MutexLock lock(mu_);
    // A Read already under way works with the copy it took at its start; the new deadline counts
    // from the next Read.
    deadline_ = deadline;
    return {};
  }

  Transfer Read(std::span<char> buf) override {
    internal::Borrowed b(fd_);
    // Without a descriptor to borrow, the read ends here with the error.
    if (!b.fd()) return {0, b.fd().error()};
    std::optional<ctx::SteadyTime> deadline;
    {
      sync::MutexLock lock(mu_);
      deadline = deadline_;
    }
    for (;;) {
      // Checked ahead of each poll, so a deadline already past fails the read even when bytes are
      // waiting.
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        return {0, ctx::kDeadlineExceeded};
      }
      pollfd p{*b.fd(), POLLIN, 0};
      const int ready = ::poll(&p, 1, PollSliceMillis(deadline));
      // A slice that ran out (0) and an interrupted poll both go round again, which brings them
      // back to the deadline check.
      if (ready < 0 && errno != EINTR) return {0, internal::SystemError(errno)};
      // A hang-up or socket error also counts as ready; recv then tells which it is.
      if (ready > 0) break;
    }
    const ssize_t n = ::recv(*b.fd(), buf.data(), buf.size(), 0);
    if (n > 0) return {static_cast<std::size_t>(n), {}};
    // The peer closed its side. This must differ from the next case, where no bytes and no error
    // mean that the caller may read again.
    if (n == 0) return {0, kErrEndOfStream};
    if (errno == EINTR || errno == EAGAIN) return {0, {}};
    return {0, internal::SystemError(errno)};
  }

  Transfer ReadWaiting(std::span<char> buf) override { return internal::ReadWaiting(fd_, buf); }

  DeadlineSetter* ReadDeadlines() override { return this; }

  Transfer Write(std::string_view bytes) override {
    return internal::WriteAll(
        fd_, bytes,
        [](int fd, const char* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); }, addr_);
  }

 private:
  internal::SharedFd fd_;
  std::string addr_;
  sync::Mutex mu_;
  std::optional<ctx::SteadyTime> deadline_ KV_GUARDED_BY(mu_);
};

// host:port, [v6]:port.
errs::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr) {
  std::string_view host;
  std::string_view rest;
  if (!addr.empty() && addr.front() == '[') {
    const std::size_t close = addr.find(']');
    if (close == std::string_view::npos) return errs::Fail(errs::New("missing ']' in address"));
    // For "[v6]:4001" the bracket closes at 3, so two characters from 1 give "v6", and the rest is
    // ":4001".
    host = addr.substr(1, close - 1);
    rest = addr.substr(close + 1);
    if (rest.empty() || rest.front() != ':') {
      return errs::Fail(errs::New("missing port in address"));
    }
    rest.remove_prefix(1);
  } else {
    const std::size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos) return errs::Fail(errs::New("missing port in address"));
    host = addr.substr(0, colon);
    // The last colon was taken as the separator, so another one before it means an IPv6 host
    // without brackets, where the port cannot be told apart.
    if (host.find(':') != std::string_view::npos) {
      return errs::Fail(errs::New("too many colons in address"));
    }
    rest = addr.substr(colon + 1);
  }
  // Copies the parts, as the views point into the caller's text.
  return std::pair<std::string, std::string>(std::string(host), std::string(rest));
}

}  // namespace

errs::Result<std::shared_ptr<TCPOpener>> TCPOpener::New(std::string addr) {
  auto split = SplitHostPort(addr);
  if (!split) {
    return errs::Fail(
        errs::Errorf("%w: %q is not host:port: %w", kErrInvalidConfig, addr, split.error()));
  }
  auto [host, port] = *split;
  if (host.empty()) return errs::Fail(errs::Errorf("%w: %q has no host", kErrInvalidConfig, addr));
  int number = 0;
  // The number must use up the whole text: "40x" stops early and is refused, as are a blank, a
  // service name, 0 and 70000.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 1 ||
      number > 65535) {
    return errs::Fail(errs::Errorf("%w: %q has no usable port", kErrInvalidConfig, addr));
  }
  return std::shared_ptr<TCPOpener>(
      new TCPOpener(std::move(addr), std::move(host), std::move(port)));
}

errs::Result<std::unique_ptr<Transport>> TCPOpener::Open(const ctx::Context& c) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  ctx::SteadyTime until = std::chrono::steady_clock::now() + dial_timeout_;
  // The earlier of the two limits holds, so a context with little time left shortens the dial
  // timeout.
  if (const auto deadline = c.Deadline()) until = std::min(until, *deadline);
  auto fd = DialTCP(c, host_, port_, until);
  if (!fd) return errs::Fail(errs::Errorf("dial tcp %s: %w", addr_, fd.error()));
  return std::unique_ptr<Transport>(std::make_unique<TCPTransport>(*fd, addr_));
}

}  // namespace kalvento::devices::scale
