/*
 * Checks the rules with tables of cases, run under a trace that names the failing row. The address
 * rules get a fake resolver and either the real netaddr::IsPublic or a function that accepts
 * everything, so no lookup leaves the process. Errors are mostly matched through errs::Is, because
 * the rules may wrap them; where the wording or an unwrapped fault matters, the message or the
 * error itself is compared.
 */
#include "internal/platform/transport/rules.h"

#include <gtest/gtest.h>

#include <cctype>

namespace kalvento::transport {
namespace {

using std::chrono::seconds;

// Reports a parse failure without ending the test: EXPECT_TRUE records it and the caller goes on
// with an empty URL. ASSERT_TRUE would not compile here, as it needs a function that returns void.
urlx::URL MustParse(std::string_view text) {
  auto u = urlx::Parse(text);
  EXPECT_TRUE(u) << text;
  return u.value_or(urlx::URL{});
}

TEST(RulesTest, ParseTarget) {
  struct Case {
    const char* name;
    std::string url;
    errs::Error want;  // absent: accepted
  };
  const std::string long_url = "https://a.test/" + std::string(kMaxURLBytes - 15, 'x');
  const Case cases[] = {
      {"plain", "https://a.test/x", {}},
      {"upper-case scheme and odd port", "HTTPS://a.test:8443/x", {}},
      {"exactly the longest", long_url, {}},
      {"one byte too long", long_url + "y", kErrTargetUnusable},
      {"empty", "", kErrTargetUnusable},
      {"unparsable", "https://a b/", kErrTargetUnusable},
      {"http", "http://a.test/", kErrNotHTTPS},
      {"relative", "/x", kErrNotHTTPS},
      {"user and password", "https://u:p@a.test/", kErrCredentials},
      {"empty user information", "https://@a.test/", kErrCredentials},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseTarget(c.url);
    if (!c.want) {
      EXPECT_TRUE(r) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(errs::Is(r.error(), c.want)) << r.error().Message();
  }
  // The message begins with the general error, followed by the parser's own text.
  auto r = ParseTarget("https://a b/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("transport: the target URL is unusable: parse "))
      << r.error().Message();
}

// A literal and a refused name must be settled without the resolver, which is why the rows say
// whether it is called. The zoned literal is written with %25 in the URL and reported with a plain
// %, as the host is decoded before it is judged. localhost.example shows that refused names match
// at the end of a host, not at its start.
TEST(RulesTest, PublicAddresses) {
  struct Case {
    const char* name;
    const char* url;
    std::vector<std::string> resolved;  // what the resolver answers
    bool resolver_called;
    std::string want_error;               // "" when accepted
    std::vector<std::string> want_addrs;  // on success
  };
  const Case cases[] = {
      {"public name",
       "https://a.test/",
       {"8.8.8.8", "2606:4700::1111"},
       true,
       "",
       {"8.8.8.8", "2606:4700::1111"}},
      {"one private among public",
       "https://mixed.test/",
       {"8.8.8.8", "10.0.0.1"},
       true,
       "transport: the target is not publicly reachable: mixed.test",
       {}},
      {"nothing",
       "https://none.test/",
       {},
       true,
       "transport: the target is not publicly reachable: none.test resolves to nothing",
       {}},
      {"mapped answer is pinned as IPv4",
       "https://m.test/",
       {"::ffff:8.8.8.8"},
       true,
       "",
       {"8.8.8.8"}},
      {"host judged in lower case", "https://UP.Test/", {"1.1.1.1"}, true, "", {"1.1.1.1"}},
      {"private literal",
       "https://10.1.2.3/",
       {},
       false,
       "transport: the target is not publicly reachable: 10.1.2.3",
       {}},
      {"loopback v6 literal",
       "https://[::1]:8443/",
       {},
       false,
       "transport: the target is not publicly reachable: ::1",
       {}},
      {"mapped public literal", "https://[::ffff:8.8.8.8]/", {}, false, "", {"8.8.8.8"}},
      {"zoned literal",
       "https://[fe80::1%25eth0]/",
       {},
       false,
       "transport: the target is not publicly reachable: fe80::1%eth0",
       {}},
      {"localhost",
       "https://localhost/",
       {},
       false,
       "transport: the target is not publicly reachable",
       {}},
      {"localhost in capitals",
       "https://LocalHost:8443/",
       {},
       false,
       "transport: the target is not publicly reachable",
       {}},
      {"sub.localhost",
       "https://a.localhost/",
       {},
       false,
       "transport: the target is not publicly reachable",
       {}},
      {"dot local",
       "https://printer.local/",
       {},
       false,
       "transport: the target is not publicly reachable",
       {}},
      {"dot internal",
       "https://db.internal/",
       {},
       false,
       "transport: the target is not publicly reachable",
       {}},
      {"dot lan",
       "https://nas.LAN/",
       {},
       false,
       "transport: the target is not publicly reachable",
       {}},
      {"name beginning with localhost",
       "https://localhost.example/",
       {"8.8.4.4"},
       true,
       "",
       {"8.8.4.4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    // Answers with the row's addresses and checks that it is asked for the lower-case host, so
    // "UP.Test" must arrive as "up.test".
    ResolveFunc resolve = [&](const ctx::Context&, std::string_view host) {
      called = true;
      std::string want_host = MustParse(c.url).Hostname();
      for (char& ch : want_host) ch = static_cast<char>(std::tolower(ch));
      EXPECT_EQ(host, want_host);
      std::vector<netaddr::Addr> out;
      for (const auto& ip : c.resolved) out.push_back(netaddr::Parse(ip).first);
      return errs::Result<std::vector<netaddr::Addr>>(out);
    };
    auto r = PublicAddresses(ctx::Background(), MustParse(c.url), resolve, netaddr::IsPublic);
    EXPECT_EQ(called, c.resolver_called);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(errs::Is(r.error(), kErrNotPublic));
      // The wording tells the refusals apart: a refused name gives the bare error, a refused
      // address adds the host, and an empty answer adds that the host resolves to nothing.
      EXPECT_EQ(r.error().Message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    std::vector<std::string> got;
    for (const auto& ip : *r) {
      got.push_back(ip.String());
      if (ip.String().find(':') == std::string::npos) {
        EXPECT_TRUE(ip.Is4());
      }
    }
    EXPECT_EQ(got, c.want_addrs);
  }
}

// The resolver's own fault is passed on as it is, while an answer holding an invalid address
// becomes kErrNotPublic.
TEST(RulesTest, ResolverFaultAndInvalidAddressesAreNotPublic) {
  const errs::Error dns = errs::New("lookup a.test: no such host");
  ResolveFunc failing = [&](const ctx::Context&, std::string_view) {
    return errs::Result<std::vector<netaddr::Addr>>(errs::Fail(dns));
  };
  auto r =
      PublicAddresses(ctx::Background(), MustParse("https://a.test/"), failing, netaddr::IsPublic);
  ASSERT_FALSE(r);
  // Compared with == and not through errs::Is, since the fault is handed on unwrapped.
  EXPECT_EQ(r.error(), dns);

  ResolveFunc invalid = [](const ctx::Context&, std::string_view) {
    return errs::Result<std::vector<netaddr::Addr>>(std::vector<netaddr::Addr>{netaddr::Addr()});
  };
  // This address test accepts everything, so the refusal can come only from the IsValid check.
  r = PublicAddresses(ctx::Background(), MustParse("https://a.test/"), invalid,
                      [](const netaddr::Addr&) { return true; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), kErrNotPublic));
}

// Compares origins in pairs, as Do does for a redirect. An added :443 or a different case keeps
// the origin; another port or host changes it.
TEST(RulesTest, Origins) {
  struct Case {
    const char* from;
    const char* to;
    bool same;
  };
  const Case cases[] = {
      {"https://Example.COM/a", "https://example.com:443/b", true},
      {"https://a.test/", "https://a.test:8443/", false},
      {"https://a.test:8443/", "https://A.test:8443/x", true},
      {"https://a.test/", "https://b.test/", false},
      {"https://[2606:4700::1111]/", "https://[2606:4700::1111]:443/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(OriginOf(MustParse(c.from)) == OriginOf(MustParse(c.to)), c.same);
  }
  EXPECT_EQ(OriginOf(MustParse("https://A.test:8443/x")), "https://a.test:8443");
}

// The last two rows fail while the location itself is parsed and so give kErrRedirectInvalid. The
// two before them parse, are resolved against `base` and then fail ParseTarget with its own error.
TEST(RulesTest, NextTarget) {
  const auto base = MustParse("https://a.test/dir/page?q=1");
  struct Case {
    const char* location;
    const char* want;  // "" when refused
    errs::Error want_error;
  };
  const Case cases[] = {
      {"other", "https://a.test/dir/other", {}},
      {"/root?x=2", "https://a.test/root?x=2", {}},
      {"//b.test/p", "https://b.test/p", {}},
      {"https://c.test:8443/", "https://c.test:8443/", {}},
      {"http://a.test/", "", kErrNotHTTPS},
      {"https://u:p@a.test/", "", kErrCredentials},
      {"https://a b/", "", kErrRedirectInvalid},
      {"%zz", "", kErrRedirectInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto r = NextTarget(base, c.location);
    if (c.want_error) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(errs::Is(r.error(), c.want_error)) << r.error().Message();
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->String(), c.want);
  }
}

// Feeds the same number to both clamps, since their ceilings differ: 9 becomes 5 redirects but
// stays 9 bytes. Zero and negative numbers mean the default, not none, and one byte above 32 MiB
// comes back as 32 MiB.
TEST(RulesTest, Limits) {
  struct Case {
    std::int64_t in, redirects, bytes;
  };
  const Case cases[] = {
      {-1, 3, 4 << 20},
      {0, 3, 4 << 20},
      {1, 1, 1},
      {5, 5, 5},
      {9, 5, 9},
      {std::int64_t{32} << 20, 5, 32 << 20},
      {(std::int64_t{32} << 20) + 1, 5, 32 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ClampRedirects(c.in), c.redirects);
    EXPECT_EQ(ClampResponseBytes(c.in), c.bytes);
  }
  EXPECT_EQ(ClampTimeout(seconds(0)), seconds(15));
  EXPECT_EQ(ClampTimeout(seconds(-3)), seconds(15));
  EXPECT_EQ(ClampTimeout(seconds(20)), seconds(20));
  EXPECT_EQ(ClampTimeout(std::chrono::minutes(5)), seconds(60));
}

// Runs the headers through the same two steps as Do, normalising before filtering.
TEST(RulesTest, MethodsAndHeaders) {
  EXPECT_EQ(NormalizedMethod(""), "GET");
  EXPECT_EQ(NormalizedMethod("  post\t"), "POST");

  httpx::Header in;
  in.Add("x-trace", "1");
  in.Add("X-TRACE", "2");
  // The lower-case spelling must not carry a name past the list: "host" is dropped just like
  // "Host".
  in.Add("host", "evil.test");
  in.Add("Content-Length", "5");
  in.Add("connection", "keep-alive");
  in.Add("Transfer-Encoding", "chunked");
  in.Add("accept", "a/b");
  in.Add("Authorization", "secret");
  const auto norm = NormalizedHeader(in);
  EXPECT_EQ(norm.Values("X-Trace"), (std::vector<std::string>{"1", "2"}));
  for (const char* dropped : {"Host", "Content-Length", "Connection", "Transfer-Encoding"}) {
    EXPECT_FALSE(norm.Has(dropped)) << dropped;
  }
  const auto cross = CrossOriginHeader(norm);
  // Of the names left after normalising, X-Trace and Authorization are not on the list and stay
  // behind.
  ASSERT_EQ(cross.fields().size(), 1u);
  EXPECT_EQ(cross.Get("Accept"), "a/b");

  struct Case {
    int status;
    const char* method;
    const char* want;
  };
  const Case cases[] = {
      {303, "POST", "GET"},      {303, "PUT", "GET"},   {303, "HEAD", "HEAD"},
      {301, "POST", "GET"},      {302, "POST", "GET"},  {301, "PUT", "PUT"},
      {302, "DELETE", "DELETE"}, {307, "POST", "POST"}, {308, "POST", "POST"},
  };
  // HEAD is the one method that a 303 leaves alone; 301 and 302 touch nothing but POST.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    EXPECT_EQ(RedirectedMethod(c.status, c.method), c.want);
  }
}

}  // namespace
}  // namespace kalvento::transport
