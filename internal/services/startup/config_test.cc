/*
 * Checks how the configuration record derives its addresses and its origin text. Each test starts
 * from WithListen, which sets only the listen address and leaves every other setting at its
 * default.
 */
#include "internal/services/startup/config.h"

#include <gtest/gtest.h>

namespace kalvento::app::startup {
namespace {

Config WithListen(std::string addr) {
  config::Config inner;
  inner.listen_addr = std::move(addr);
  return Config(std::move(inner));
}

TEST(ConfigTest, ProbeAddrReachesTheListenerFromThisMachine) {
  struct Case {
    const char* name;
    const char* listen;
    const char* probe;
  };
  const Case cases[] = {
      {"empty host", ":17483", "127.0.0.1:17483"},
      {"unspecified v4", "0.0.0.0:17483", "127.0.0.1:17483"},
      {"unspecified v6", "[::]:17483", "127.0.0.1:17483"},
      {"v6 loopback", "[::1]:9000", "[::1]:9000"},
      {"named host", "server.local:443", "server.local:443"},
      {"no port", "server.local", "server.local"},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithListen(c.listen).ProbeAddr(), c.probe);
  }
}

TEST(ConfigTest, NativeListenerDecidesTheListenAddress) {
  Config config = WithListen("0.0.0.0:17483");
  // Without a native listener the configured address is the answer; this pins the state before the
  // listener is set.
  EXPECT_EQ(config.ListenAddr(), "0.0.0.0:17483");
  config.SetNativeServer(bootstrap::ServerListener{.listen_addr = "192.0.2.7:17483",
                                                   .origin = "https://192.0.2.7:17483",
                                                   .certificate_pem = "",
                                                   .private_key_pem = "",
                                                   .ca_certificate_pem = ""});
  // The configured address changes in the copy, yet ListenAddr keeps answering with the listener's
  // address because the copy carries the listener along.
  const Config moved = config.WithListenAddr("127.0.0.1:1");
  EXPECT_EQ(moved.ListenAddr(), "192.0.2.7:17483");
  // The probe follows the configured address, not the listener's.
  EXPECT_EQ(moved.ProbeAddr(), "127.0.0.1:1");
}

TEST(ConfigTest, UnsetOriginIsEmptyButPrintedAsUnset) {
  const Config config = WithListen("127.0.0.1:8080");
  EXPECT_EQ(config.PublicOrigin(), "");
  // The accessor gives an empty string while the printed form says so in words, so a log reader
  // can tell an unset origin from a lost one.
  EXPECT_NE(config.String().find(" origin=<unset> "), std::string::npos) << config.String();
}

}  // namespace
}  // namespace kalvento::app::startup
