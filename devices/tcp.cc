#include "devices/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace kalvento::devices {
namespace {

using namespace std::chrono_literals;

constexpr auto kSlice = 20ms;

errs::Error SystemError(int err) { return errs::New(std::strerror(err)); }

}  // namespace

int PollSliceMillis(std::optional<ctx::SteadyTime> until) {
  if (!until) return static_cast<int>(kSlice.count());
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds>(left, 0ms, kSlice).count());
}

errs::Result<int> DialTCP(const ctx::Context& c, const std::string& host, const std::string& port,
                          ctx::SteadyTime until) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return errs::Fail(errs::Errorf("lookup %s: %s", host, ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  errs::Error last = errs::New("no address");
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = SystemError(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) err = errno;
    if (err == EINPROGRESS) {
      err = ETIMEDOUT;
      while (!c.Done() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, PollSliceMillis(until)) > 0) {
          socklen_t len = sizeof err;
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          break;
        }
      }
    }
    if (err == 0) {
      // Transfers block; deadlines are kept by polling.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
    if (errs::Error done = c.Err()) return errs::Fail(done);
    last = err == ETIMEDOUT ? errs::New("i/o timeout") : SystemError(err);
  }
  return errs::Fail(last);
}

}  // namespace kalvento::devices
