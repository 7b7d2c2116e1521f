#pragma once

// TCP ports a test keeps for itself while a service it starts binds them.
// A port merely found free and let go can be taken by another test of a
// parallel run before the service gets to it; one kept here cannot.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace kalvento::devices::porttest {

// `count` consecutive ports, kept from every other socket on the machine for
// as long as this lives: each bound on all addresses with SO_REUSEADDR and
// never listened on, so the kernel hands them to no one else. A service that
// binds one of them with the same option (cupsd, the virtual card reader's
// driver) is the only one listening there; until it does, and on a port no
// service takes, a connection is refused.
class ReservedPorts {
 public:
  explicit ReservedPorts(int count = 1) {
    // The kernel picks the first port; the next ones are ours only when
    // free, so another first port is picked until they are.
    for (int attempt = 0; attempt < 1000 && port_ == 0; ++attempt) {
      const int first = Bind(0);
      if (first < 0) continue;
      std::vector<int> fds{first};
      const int port = BoundPort(first);
      for (int i = 1; i < count && port > 0 && port + i <= 65535; ++i) {
        const int fd = Bind(port + i);
        if (fd < 0) break;
        fds.push_back(fd);
      }
      if (port > 0 && static_cast<int>(fds.size()) == count) {
        fds_ = std::move(fds);
        port_ = port;
      } else {
        for (int fd : fds) ::close(fd);
      }
    }
  }
  ReservedPorts(const ReservedPorts&) = delete;
  ReservedPorts& operator=(const ReservedPorts&) = delete;
  ~ReservedPorts() {
    for (int fd : fds_) ::close(fd);
  }

  // The first of them; 0 when none could be had.
  int port() const { return port_; }

 private:
  static int Bind(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static int BoundPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
  }

  std::vector<int> fds_;
  int port_ = 0;
};

}  // namespace kalvento::devices::porttest
