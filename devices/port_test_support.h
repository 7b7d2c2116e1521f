#pragma once

// TCP ports a test keeps for itself while a service it starts binds them.
// A port merely found free and let go can be taken by another test of a
// parallel run before the service gets to it; one kept here cannot.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <utility>
#include <vector>

namespace kalvento::devices::porttest {

// `count` consecutive ports, kept from every other socket on the machine for
// as long as this lives. A service that binds one of them with SO_REUSEADDR
// (cupsd, the virtual card reader's driver) is the only one listening there;
// until it does, and on a port no service takes, a connection is refused.
//
// The block lies below the range the kernel draws the local ports of
// outgoing connections from, so a machine busy with connections does not
// take the ports after the first while the block is being gathered. Each
// port is bound without SO_REUSEADDR, which fails while any other socket
// holds it (another test's reservation included), and only then marked
// reusable, so that the service can bind beside it; the socket is never
// listened on.
class ReservedPorts {
 public:
  explicit ReservedPorts(int count = 1) {
    const auto [low, high] = EphemeralRange();
    // Below the ephemeral range when there is room, else above it.
    int first = kLowest;
    int last = low - count;
    if (last - first < kMinimumChoice) {
      first = high + 1;
      last = 65536 - count;
    }
    if (count < 1 || last < first) return;
    std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> start(first, last);
    for (int attempt = 0; attempt < 1000 && port_ == 0; ++attempt) {
      const int port = start(pick);
      std::vector<int> fds;
      for (int i = 0; i < count; ++i) {
        const int fd = Bind(port + i);
        if (fd < 0) break;
        fds.push_back(fd);
      }
      if (static_cast<int>(fds.size()) == count) {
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
  // Ports below this are left to the machine's own services.
  static constexpr int kLowest = 10000;
  // A range narrower than this is too easily exhausted by parallel tests.
  static constexpr int kMinimumChoice = 1000;

  static std::pair<int, int> EphemeralRange() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    if (in >> low >> high && low > 0 && low <= high && high <= 65535) return {low, high};
    return {32768, 60999};
  }

  static int Bind(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  std::vector<int> fds_;
  int port_ = 0;
};

}  // namespace kalvento::devices::porttest
