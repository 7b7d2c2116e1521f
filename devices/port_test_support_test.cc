#include "devices/port_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace kalvento::devices::porttest {
namespace {

// A socket as a service binds it: SO_REUSEADDR on 127.0.0.1, listening.
int Listen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The kernel draws the local ports of outgoing connections from its
// ephemeral range; a block there loses its later ports to them on a busy
// machine. The reservation keeps clear of it, holds its ports against a
// second reservation, and lets the service it is made for listen there.
TEST(ReservedPortsTest, ABlockOutsideTheEphemeralRangeHeldAgainstOthersAndOpenToItsService) {
  int low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  const ReservedPorts ports(3);
  ASSERT_GT(ports.port(), 0);
  EXPECT_TRUE(ports.port() + 2 < low || ports.port() > high)
      << ports.port() << " lies in " << low << "-" << high;

  for (int attempt = 0; attempt < 20; ++attempt) {
    const ReservedPorts other(3);
    ASSERT_GT(other.port(), 0);
    EXPECT_TRUE(other.port() + 2 < ports.port() || other.port() > ports.port() + 2)
        << other.port() << " overlaps " << ports.port();
  }

  for (int i = 0; i < 3; ++i) {
    const int fd = Listen(ports.port() + i);
    EXPECT_GE(fd, 0) << "a service cannot listen on " << ports.port() + i;
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
}  // namespace kalvento::devices::porttest
