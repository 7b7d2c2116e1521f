/*
 * Runs tables of literal addresses through Parse and compares the canonical text, the kind and the
 * public verdict. Accepted text is also parsed back from its printed form, which ties String and
 * ParseAddr together. The refusal table covers malformed input, and the public table places
 * addresses on both sides of many range borders.
 */
#include "internal/platform/netaddr/netaddr.h"

#include <gtest/gtest.h>

namespace kalvento::netaddr {
namespace {

TEST(ParseTest, AcceptsAndPrintsCanonically) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // canonical text
    bool is4;
  };
  const Case cases[] = {
      {"ipv4", "192.0.2.1", "192.0.2.1", true},
      {"ipv4 zeros", "0.0.0.0", "0.0.0.0", true},
      {"ipv6 full", "2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1", false},
      {"ipv6 unspecified", "::", "::", false},
      {"ipv6 loopback", "::1", "::1", false},
      {"ipv6 trailing ellipsis", "fe80::", "fe80::", false},
      {"ipv6 upper case", "2001:DB8::ABCD", "2001:db8::abcd", false},
      {"longest zero run wins", "1:0:0:2:0:0:0:3", "1:0:0:2::3", false},
      {"first of equal runs", "1:0:0:2:3:0:0:4", "1::2:3:0:0:4", false},
      {"single zero group stays", "1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7", false},
      {"mapped ipv4", "::ffff:8.8.8.8", "::ffff:8.8.8.8", false},
      {"ipv4 tail", "64:ff9b::1.2.3.4", "64:ff9b::102:304", false},
      {"zone", "fe80::1%eth0", "fe80::1%eth0", false},
      {"white space and brackets", " [[::1]] ", "::1", false},
      {"brackets around ipv4", "[10.1.2.3]", "10.1.2.3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [addr, ok] = Parse(c.text);
    ASSERT_TRUE(ok);
    EXPECT_EQ(addr.String(), c.want);
    EXPECT_EQ(addr.Is4(), c.is4);
    // Uses the strict parser, so the canonical text must be accepted without any trimming and must
    // give back an equal address, zone included.
    EXPECT_EQ(ParseAddr(addr.String()), addr);
  }
}

TEST(ParseTest, Refuses) {
  const char* cases[] = {
      "",
      "example.com",
      "1.2.3",
      "1.2.3.4.5",
      "256.1.1.1",
      "01.2.3.4",
      "1..2.3",
      "1.2.3.4%eth0",
      "1.2.3.-4",
      ":::",
      "1:2:3:4:5:6:7:8:9",
      "1::2::3",
      "12345::",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8::",
      "fe80::1%",
      ":1::",
      "1:",
      "::1.2.3",
      "1:2:3:4:5:6:7:1.2.3.4",
      "%eth0",
      "g::1",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto [addr, ok] = Parse(text);
    EXPECT_FALSE(ok);
    // A failed parse must also return the invalid address, so that a caller who ignores the flag
    // does not hold a half-parsed one.
    EXPECT_FALSE(addr.IsValid());
  }
}

TEST(AddrTest, UnmapTurnsMappedIntoIPv4) {
  auto [mapped, ok] = Parse("::ffff:8.8.8.8");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_EQ(mapped.Unmap(), Addr::From4({8, 8, 8, 8}));
  // The bytes are the same on both sides; the kind alone makes them unequal. Code that compares
  // addresses from different sources has to unmap them first.
  EXPECT_NE(mapped, Addr::From4({8, 8, 8, 8}));
  EXPECT_EQ(Addr::From4({8, 8, 8, 8}).Unmap(), Addr::From4({8, 8, 8, 8}));
}

TEST(IsPublicTest, Table) {
  struct Case {
    const char* name;
    const char* ip;
    bool want;
  };
  const Case cases[] = {
      {"public v4", "8.8.8.8", true},
      {"this network", "0.1.2.3", false},
      {"private 10", "10.1.2.3", false},
      {"loopback", "127.0.0.1", false},
      {"multicast", "224.0.0.1", false},
      {"broadcast", "255.255.255.255", false},
      {"below shared", "100.63.255.255", true},
      {"shared start", "100.64.0.0", false},
      {"shared end", "100.127.255.255", false},
      {"above shared", "100.128.0.0", true},
      {"link local", "169.254.1.1", false},
      {"next to link local", "169.253.1.1", true},
      {"private 172 start", "172.16.0.1", false},
      {"private 172 end", "172.31.255.255", false},
      {"after private 172", "172.32.0.1", true},
      {"before private 172", "172.15.255.255", true},
      {"private 192.168", "192.168.1.1", false},
      {"whole 192.0/16", "192.0.5.1", false},
      {"192.1 public", "192.1.0.1", true},
      {"6to4 relay", "192.88.99.1", false},
      {"next to 6to4 relay", "192.88.98.1", true},
      {"benchmark", "198.19.0.1", false},
      {"after benchmark", "198.20.0.1", true},
      {"test net 2", "198.51.100.7", false},
      {"test net 3", "203.0.113.7", false},
      {"mapped public", "::ffff:8.8.8.8", true},
      {"mapped private", "::ffff:10.0.0.1", false},
      {"public v6", "2606:4700::1111", true},
      {"documentation v6", "2001:db8::1", false},
      {"2001:db9 public", "2001:db9::1", true},
      {"nat64", "64:ff9b::1.2.3.4", false},
      {"unique local", "fd00::1", false},
      {"unique local fc", "fc00::1", false},
      {"link local v6", "fe80::1", false},
      {"febf", "febf::1", false},
      {"site local", "fec0::1", false},
      {"multicast v6", "ff02::1", false},
      {"unspecified", "::", false},
      {"loopback v6", "::1", false},
      {"ipv4 compatible", "::8.8.8.8", false},
      {"1::/16 public", "1::1", true},
      {"zoned public", "2606:4700::1111%eth0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ip, ok] = Parse(c.ip);
    // Without this, a mistyped entry would give the invalid address and pass wherever false is
    // expected.
    ASSERT_TRUE(ok);
    EXPECT_EQ(IsPublic(ip), c.want);
  }
  // Tested apart from the table, since every table entry has to parse.
  EXPECT_FALSE(IsPublic(Addr()));
}

}  // namespace
}  // namespace kalvento::netaddr
