#include "internal/kernel/auth/client_address.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::auth {
namespace {

TEST(ClientAddressTest, Table) {
  struct Case {
    std::string remote;
    std::string forwarded;
    bool trust;
    std::string want;
  };
  const Case cases[] = {
      {"10.0.0.2:4711", "203.0.113.7, 198.51.100.2", true, "198.51.100.2"},
      {"10.0.0.2:4711", "203.0.113.7, 198.51.100.2", false, "10.0.0.2"},
      {"[::1]:51234", "", false, "::1"},
      {"[::1]:51234", "203.0.113.7, proxy.example", true, "::1"},
      {"10.0.0.2:4711", " 2001:db8::7 ", true, "2001:db8::7"},
      {"10.0.0.2:4711", "203.0.113.7,", true, "10.0.0.2"},
      {"10.0.0.2:4711", "fe80::1%eth0", true, "10.0.0.2"},
      {"192.0.2.5", "", false, "192.0.2.5"},
      {"2001:db8::1", "", false, "2001:db8::1"},
      {"localhost:80", "", false, "unknown"},
      {"[::1]", "", false, "unknown"},
      {"1.2.3.4:5:6", "", false, "unknown"},
      {"", "", false, "unknown"},
      {"", "198.51.100.2", false, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote + " | " + c.forwarded);
    EXPECT_EQ(ClientAddress(c.remote, c.forwarded, c.trust), c.want);
  }
}

}  // namespace
}  // namespace kalvento::auth
