/*
 * Turns a "host:port" text into a bound, listening TCP socket held by a move-only owner. The
 * address is split and resolved, then the candidates are tried one by one, IPv4 first, until one
 * can be bound and listened on. The owner keeps the descriptor together with the address actually
 * bound, and closes it unless it was released or moved away.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/dialer.h"
#include "internal/platform/httpx/server.h"

namespace kalvento::httpx {
namespace {

// "Address already in use" -> "address already in use", as network errors
// are written elsewhere in the system.
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

std::string FormatSockAddr(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
  ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

}  // namespace

// Release leaves -1 in `other`, so its destructor does not close the descriptor that now belongs
// here.
Listener::Listener(Listener&& other) noexcept
    : fd_(other.Release()), addr_(std::move(other.addr_)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
    addr_ = std::move(other.addr_);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

// Hands the descriptor to the caller, who must close it; this object then owns nothing, and a
// second call returns -1.
int Listener::Release() { return std::exchange(fd_, -1); }

errs::Result<Listener> Listen(std::string_view address) {
  const std::string quoted(address);
  KV_ASSIGN_OR_RETURN(const auto host_port, SplitHostPort(address));
  const std::string& host = host_port.first;
  const std::string& port = host_port.second;

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  // ":8080" has an empty host. The null node name passed for it, together with AI_PASSIVE,
  // resolves to the any-address.
  const bool wildcard = host.empty();
  // Every interface: one dual-stack IPv6 socket when the system has IPv6,
  // else IPv4.
  hints.ai_family = wildcard ? AF_INET6 : AF_UNSPEC;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(wildcard ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0 && wildcard) {
    hints.ai_family = AF_INET;
    rc = ::getaddrinfo(nullptr, port.c_str(), &hints, &found);
  }
  if (rc != 0) {
    return errs::Fail(errs::Errorf("listen tcp %s: lookup %s: %s", quoted, host,
                                   std::string(::gai_strerror(rc))));
  }
  // IPv4 first for names with both families.
  std::vector<const addrinfo*> candidates;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) candidates.push_back(ai);
  }
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET6) candidates.push_back(ai);
  }

  // Returned as it stands only when there is no candidate; otherwise each failure replaces it and
  // the last one is reported.
  errs::Error last = errs::Errorf("listen tcp %s: no suitable address", quoted);
  for (const addrinfo* ai : candidates) {
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs started by exec.
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errs::Errorf("listen tcp %s: socket: %s", quoted, ErrnoText(errno));
      continue;
    }
    // SO_REUSEADDR lets a restarted server bind while old connections linger in TIME_WAIT. Turning
    // IPV6_V6ONLY off makes the wildcard IPv6 socket take IPv4 clients too.
    const int on = 1;
    const int off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ai->ai_family == AF_INET6 && wildcard) {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      // The message is built before close, which may overwrite errno.
      last = errs::Errorf("listen tcp %s: bind: %s", quoted, ErrnoText(errno));
      ::close(fd);
      continue;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
      last = errs::Errorf("listen tcp %s: listen: %s", quoted, ErrnoText(errno));
      ::close(fd);
      continue;
    }
    // Asks the kernel for the bound address, so a request for port 0 reports the port really
    // assigned.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    ::freeaddrinfo(found);
    return Listener(fd, FormatSockAddr(bound));
  }
  ::freeaddrinfo(found);
  return errs::Fail(last);
}

}  // namespace kalvento::httpx
