#include "internal/platform/pg/cancel_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kalvento::pg {
namespace {

using namespace std::chrono_literals;

// A server frozen in place: the kernel completes connections to it, nobody
// reads or closes them.
TEST(CancelProbeTest, AServerThatNeverClosesTakesNoCancels) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const int session = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(session, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ServerTakesCancels(session, 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the probe waited past its limit";

  // A server that closes the request's connection takes it.
  const int peer = ::accept(listener, nullptr, nullptr);  // the session's own
  ASSERT_GE(peer, 0);
  ::close(listener);
  EXPECT_FALSE(ServerTakesCancels(session, 200ms)) << "nobody listens any more";
  ::close(peer);
  ::close(session);
}

}  // namespace
}  // namespace kalvento::pg
