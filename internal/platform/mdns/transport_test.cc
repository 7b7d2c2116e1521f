/*
 * Exercises the transport from its plain address rules up to a real exchange over loopback. The
 * first tests feed literal addresses to the helper functions, so their results do not depend on
 * the machine, apart from the check of the system's own interface list. The later ones replace the
 * interface lister of a MulticastTransport to force an empty list, a failed listing and a
 * half-failing pair of interfaces. The last test sends a query to a local responder and lets the
 * caller's deadline end the wait.
 */
#include "internal/platform/mdns/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/dnswire/dnswire_test_support.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/mdns/mdns_test_support.h"
#include "internal/platform/netaddr/netaddr.h"

namespace kalvento::mdns::transport_test {
namespace {

// Dereferences the parse result unchecked, so it takes only literals that are known to parse.
netaddr::Addr IP(const char* text) { return *netaddr::ParseAddr(text); }

TEST(MdnsTransport, KeepsOnlySendersOnTheLink) {
  const std::vector<InterfacePrefix> prefixes = {{IP("10.81.0.1"), 24}, {IP("fd81::1"), 64}};
  struct Case {
    const char* sender;
    bool on_link;
  } const cases[] = {
      {"10.81.0.2", true},  {"10.81.0.255", true},      {"10.81.1.2", false},
      {"192.0.2.7", false}, {"fd81::2", true},          {"fd82::2", false},
      {"fe80::1", true},    {"::ffff:10.81.0.9", true}, {"::ffff:10.82.0.9", false},
      {"127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    EXPECT_EQ(OnLink(IP(c.sender), prefixes), c.on_link);
  }
  EXPECT_FALSE(OnLink(netaddr::Addr(), prefixes));
}

TEST(MdnsTransport, QueriesOnlyInterfacesWithADialableAddress) {
  EXPECT_FALSE(HasDialableAddress({{IP("fe80::1"), 64}}));
  // The IPv4 link-local address alone turns the answer here, as fe80::1 by itself gave false.
  EXPECT_TRUE(HasDialableAddress({{IP("fe80::1"), 64}, {IP("169.254.3.4"), 16}}));
  EXPECT_TRUE(HasDialableAddress({{IP("fd81::1"), 64}}));
  EXPECT_FALSE(HasDialableAddress({}));

  const NetInterface eth{.index = 2, .name = "eth0"};
  EXPECT_EQ(WithZone(UDPAddr{IP("ff02::fb"), 5353}, eth).String(), "[ff02::fb%eth0]:5353");
  EXPECT_EQ(WithZone(UDPAddr{IP("ff02::fb"), 5353}, eth).StringWithoutZone(), "[ff02::fb]:5353");
  EXPECT_EQ(WithZone(UDPAddr{IP("224.0.0.251"), 5353}, eth).String(), "224.0.0.251:5353");
  // ff05::fb is multicast but outside ff02::/16, so it gets no zone.
  EXPECT_EQ(WithZone(UDPAddr{IP("ff05::fb"), 5353}, eth).String(), "[ff05::fb]:5353");

  // Loopback never carries the query, and an interface that does not exist
  // has no address.
  auto all = MulticastInterfaces();
  ASSERT_TRUE(all) << all.error().Message();
  for (const NetInterface& i : *all) EXPECT_FALSE(i.loopback) << i.name;
  auto none = InterfaceAddrs(NetInterface{.name = "kv-missing"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "interface has no address");
}

TEST(MdnsTransport, FailsWithoutInterfaces) {
  MulticastTransport t;
  t.interfaces = [] {
    return errs::Result<std::vector<NetInterface>>(std::vector<NetInterface>{});
  };
  QueryResult got = t.Query(ctx::Background(), "q");
  EXPECT_TRUE(got.answers.empty());
  EXPECT_EQ(got.error, kErrNoMulticastInterface);

  t.interfaces = [] {
    return errs::Result<std::vector<NetInterface>>(errs::Fail(errs::New("boom")));
  };
  got = t.Query(ctx::Background(), "q");
  EXPECT_EQ(got.error.Message(), "printer: listing interfaces: boom");
}

// Gives a default interface with an empty name when the system lists no loopback; value() relies
// on the listing having succeeded.
NetInterface Loopback() {
  auto all = SystemInterfaces();
  for (const NetInterface& i : all.value()) {
    if (i.loopback) return i;
  }
  return {};
}

// Any datagram counts, and one interface's failure keeps the other's
// answers; an earlier deadline of the caller ends the window.
TEST(MdnsTransport, CollectsEveryDatagramUntilTheDeadline) {
  const testing::TestNet net(/*try_namespaces=*/false);
  const testing::Responder responder(net, [](int family) {
    if (family == 6) return std::vector<testing::Reply>{{"over six"}};
    return std::vector<testing::Reply>{{"not DNS at all"}, {""}};
  });
  MulticastTransport t;
  t.destinations = responder.LoopbackDestinations();
  t.interfaces = [] {
    // Loopback has to be handed in here, since MulticastInterfaces leaves it out.
    return errs::Result<std::vector<NetInterface>>(
        std::vector<NetInterface>{Loopback(), NetInterface{.name = "kv-missing"}});
  };
  t.window = std::chrono::seconds(30);
  // The deadline ends the collection; it is generous so that a busy machine
  // still delivers every loopback answer before it.
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(3));
  const auto start = std::chrono::steady_clock::now();
  QueryResult got = t.Query(c, dnswire::testing::Header(0, 0, 0));
  cancel();
  // Ten seconds lies between the 3 s deadline and the 30 s window, so this holds only if the
  // deadline ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The two address families may answer in either order. The empty datagram sorts first and counts
  // as an answer of its own.
  std::sort(got.answers.begin(), got.answers.end());
  EXPECT_EQ(got.answers, (std::vector<std::string>{"", "not DNS at all", "over six"}));
  EXPECT_EQ(got.error.Message(), "kv-missing: interface has no address");
}

}  // namespace
}  // namespace kalvento::mdns::transport_test
