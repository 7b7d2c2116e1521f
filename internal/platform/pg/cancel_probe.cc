#include "internal/platform/pg/cancel_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kalvento::pg {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits for events on fd until the deadline; false when it passes first.
bool WaitUntil(int fd, short events, SteadyClock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n > 0) return true;
  }
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool ServerTakesCancels(int sock, std::chrono::milliseconds within) {
  const auto deadline = SteadyClock::now() + within;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  Socket probe(::socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (probe.fd() < 0) return false;
  if (::connect(probe.fd(), reinterpret_cast<sockaddr*>(&peer), length) != 0) {
    if (errno != EINPROGRESS) return false;
    if (!WaitUntil(probe.fd(), POLLOUT, deadline)) return false;
    int err = 0;
    socklen_t err_length = sizeof err;
    if (::getsockopt(probe.fd(), SOL_SOCKET, SO_ERROR, &err, &err_length) != 0 || err != 0) {
      return false;
    }
  }
  // The cancellation request of the protocol: its length, the request code
  // 80877102 and a process id and key of zero, which match no session.
  std::uint32_t request[4] = {htonl(16), htonl(80877102), 0, 0};
  if (::send(probe.fd(), request, sizeof request, MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof request)) {
    return false;
  }
  // The server reads the request and closes; it sends nothing.
  for (;;) {
    if (!WaitUntil(probe.fd(), POLLIN, deadline)) return false;
    char byte;
    const ssize_t n = ::recv(probe.fd(), &byte, 1, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return true;  // reset: it answered too
  }
}

}  // namespace kalvento::pg
