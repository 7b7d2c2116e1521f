#include "internal/services/server/serverinstallation/native_server_defaults.h"

#include <gtest/gtest.h>
#include <net/if.h>

namespace kalvento::app::installation {
namespace {

constexpr std::uint32_t kDefaultsUp = IFF_UP;

TEST(NativeNetworkDefaultsTest, OriginOnTheFirstReachableIPv4Address) {
  struct Case {
    const char* name;
    std::vector<NativeServerInterface> interfaces;
    std::string origin;
  };
  const Case cases[] = {
      {"loopback and link-local only",
       {{1, kDefaultsUp | IFF_LOOPBACK, {"127.0.0.1", "::1"}},
        {2, kDefaultsUp, {"169.254.3.4", "fe80::1"}}},
       ""},
      {"private before public, whatever the order",
       {{2, kDefaultsUp, {"203.0.113.9"}}, {3, kDefaultsUp, {"192.168.1.20"}}},
       "https://192.168.1.20:17483"},
      {"lower interface index first",
       {{7, kDefaultsUp, {"10.0.0.7"}}, {4, kDefaultsUp, {"172.16.5.1"}}},
       "https://172.16.5.1:17483"},
      {"lower address within one interface",
       {{2, kDefaultsUp, {"192.168.1.30", "10.1.0.2", "192.168.1.4"}}},
       "https://10.1.0.2:17483"},
      {"down and point-to-point interfaces are skipped",
       {{2, 0, {"10.0.0.2"}},
        {3, kDefaultsUp | IFF_POINTOPOINT, {"10.8.0.1"}},
        {9, kDefaultsUp, {"198.51.100.7"}}},
       "https://198.51.100.7:17483"},
      {"IPv4-mapped addresses count, IPv6 does not",
       {{2, kDefaultsUp, {"2001:db8::5", "::ffff:192.168.9.9"}}},
       "https://192.168.9.9:17483"},
      {"unspecified, broadcast and multicast are not candidates",
       {{2, kDefaultsUp, {"0.0.0.0", "255.255.255.255", "224.0.0.251", "not an address"}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NativeServerDefaults got = NativeNetworkDefaults(
        [&]() -> errs::Result<std::vector<NativeServerInterface>> { return c.interfaces; });
    EXPECT_EQ(got.listen_addr, "0.0.0.0:17483");
    EXPECT_EQ(got.origin, c.origin);
  }
}

TEST(NativeNetworkDefaultsTest, NoListerOrAFailingOneLeavesTheOriginEmpty) {
  EXPECT_EQ(NativeNetworkDefaults(nullptr).origin, "");
  const NativeServerDefaults failed =
      NativeNetworkDefaults([]() -> errs::Result<std::vector<NativeServerInterface>> {
        return errs::Fail(errs::New("no interfaces"));
      });
  EXPECT_EQ(failed.listen_addr, "0.0.0.0:17483");
  EXPECT_EQ(failed.origin, "");
}

TEST(NativeNetworkDefaultsTest, TheSystemListsItsLoopbackInterface) {
  auto listed = DiscoverNativeServerInterfaces();
  ASSERT_TRUE(listed) << listed.error().Message();
  bool loopback = false;
  for (const NativeServerInterface& iface : *listed) {
    if ((iface.flags & IFF_LOOPBACK) == 0) continue;
    EXPECT_GT(iface.index, 0);
    for (const std::string& addr : iface.addresses) loopback = loopback || addr == "127.0.0.1";
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace kalvento::app::installation
