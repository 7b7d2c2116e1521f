#include "internal/platform/transport/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/httpx/httpxtest/clienttest.h"

namespace kalvento::transport {
namespace {

using httpx::clienttest::Received;
using httpx::clienttest::Reply;
using httpx::clienttest::Response;
using httpx::clienttest::Server;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Made once on first use and kept until the process ends, so the pointer handed to a server stays
// valid.
const httpx::clienttest::Certificates& Certs() {
  static const auto* certs = new httpx::clienttest::Certificates(
      httpx::clienttest::MakeCertificates({"a.test", "b.test", "slow.test", "private.test"}));
  return *certs;
}

// Ignores the flag in the second half of the result, so the text must be a valid address.
netaddr::Addr IP(const char* text) { return netaddr::Parse(text).first; }

// Test names on loopback: "slow.test" answers first with 127.0.0.2 (where
// a test may put a blackhole), "private.test" with 127.0.0.2 alone.
class TransportTest : public ::testing::Test {
 protected:
  // The lambda keeps `this` for the counter, so a transport made from it must not be used after
  // the fixture is gone.
  ResolveFunc Resolve() {
    return [this](const ctx::Context&,
                  std::string_view host) -> errs::Result<std::vector<netaddr::Addr>> {
      ++lookups_;
      // The order matters to StaggeredDialling, where the first address leads nowhere.
      if (host == "slow.test") return std::vector{IP("127.0.0.2"), IP("127.0.0.1")};
      if (host == "private.test") return std::vector{IP("127.0.0.2")};
      // Comes after the two special names, which end in .test as well.
      if (host.ends_with(".test")) return std::vector{IP("127.0.0.1")};
      return errs::Fail(errs::New("lookup: no such host"));
    };
  }
  // Everything may be contacted.
  Transport Open() {
    return Transport::New(
        Resolve(), [](const netaddr::Addr&) { return true; },
        *httpx::CertPool::FromPEM(Certs().ca_pem));
  }
  // Only 127.0.0.1 may be contacted (the role of a public address).
  Transport OpenStrict() {
    return Transport::New(
        Resolve(), [](const netaddr::Addr& ip) { return ip == IP("127.0.0.1"); },
        *httpx::CertPool::FromPEM(Certs().ca_pem));
  }
  // The production address test.
  Transport OpenProduction() {
    return Transport::New(Resolve(), nullptr, *httpx::CertPool::FromPEM(Certs().ca_pem));
  }

  static std::string Url(const Server& s, const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(s.port()) + path;
  }

  // Atomic, because SharedByManyThreads resolves from several threads at once.
  std::atomic<int> lookups_ = 0;
};

// One full exchange, looked at from both ends: what the caller gets back and what the server
// received.
TEST_F(TransportTest, Exchange) {
  Server server({.tls = &Certs()}, [](const Received&) {
    return Reply{Response(200, {{"X-Answer", "1"}, {"X-Answer", "2"}}, "fine")};
  });
  Request req;
  req.method = " post ";
  req.url = Url(server, "a.test", "/p?q=1");
  req.header.Add("x-custom", "v");
  // Neither this nor the Content-Length below may reach the server: the checks further down expect
  // the real host with its port and 4, the length of "data".
  req.header.Add("Host", "evil.test");
  req.header.Add("Content-Length", "999");
  req.body = "data";
  auto resp = Open().Do(ctx::Background(), req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "fine");
  EXPECT_EQ(resp->url, req.url);
  EXPECT_EQ(resp->header.Values("X-Answer"), (std::vector<std::string>{"1", "2"}));

  ASSERT_EQ(server.received().size(), 1u);
  const auto got = server.received()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/p?q=1");
  // The TLS server name stays the host name although the connection goes to a pinned IP address.
  EXPECT_EQ(got.server_name, "a.test");
  EXPECT_EQ(got.header.Get("X-Custom"), "v");
  // Values and not Get, so that a second Host header would show.
  EXPECT_EQ(got.header.Values("Host"),
            (std::vector<std::string>{"a.test:" + std::to_string(server.port())}));
  EXPECT_EQ(got.header.Get("Content-Length"), "4");
  EXPECT_EQ(got.header.Get("Connection"), "close");
  EXPECT_FALSE(got.header.Has("Accept-Encoding"));
  EXPECT_EQ(got.body, "data");
}

// "/r/N" redirects to "/r/N+1" until N reaches the chain's length.
Server::Handler Chain(int length, int status = 302) {
  // Captures by copy, since the handler outlives this call. Chain(3) redirects /r/0, /r/1 and /r/2
  // and ends at /r/3.
  return [=](const Received& r) {
    // Skips the three characters of "/r/"; std::stoi throws if no number follows.
    const int n = std::stoi(r.target.substr(3));
    if (n >= length) return Reply{Response(200, {}, "end")};
    return Reply{Response(status, {{"Location", "/r/" + std::to_string(n + 1)}}, "moved")};
  };
}

// `requests` is the number of redirects followed plus one. A refused chain still costs the request
// that brought the redirect too many: with a maximum of 3 and a chain of 4, the server sees /r/0
// to /r/3 and nothing after that.
TEST_F(TransportTest, RedirectLimits) {
  struct Case {
    const char* name;
    std::int64_t max_redirects;
    int chain;
    bool ok;
    std::size_t requests;
  };
  const Case cases[] = {
      {"default allows three", 0, 3, true, 4},
      {"default refuses the fourth", 0, 4, false, 4},
      {"nine means five", 9, 5, true, 6},
      {"nine refuses the sixth", 9, 6, false, 6},
      {"one", 1, 2, false, 2},
  };
  const Transport t = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({.tls = &Certs()}, Chain(c.chain));
    Request req;
    req.url = Url(server, "a.test", "/r/0");
    req.max_redirects = c.max_redirects;
    auto resp = t.Do(ctx::Background(), req);
    // Checked before the result, so a wrong count is reported even when an ASSERT below ends the
    // test.
    EXPECT_EQ(server.received().size(), c.requests);
    if (c.ok) {
      ASSERT_TRUE(resp) << resp.error().Message();
      EXPECT_EQ(resp->body, "end");
      // The reported URL is that of the last hop, not the one in the request.
      EXPECT_EQ(resp->url, Url(server, "a.test", "/r/" + std::to_string(c.chain)));
    } else {
      ASSERT_FALSE(resp);
      EXPECT_TRUE(errs::Is(resp.error(), kErrRedirectInvalid)) << resp.error().Message();
    }
  }
}

// The redirect is not followed in these rows, be it because of the mode or because its Location is
// missing or refused, so the server sees a single request.
TEST_F(TransportTest, RedirectModesAndBadLocations) {
  struct Case {
    const char* name;
    RedirectMode mode;
    std::vector<std::pair<std::string, std::string>> fields;
    errs::Error want;  // absent: the redirect itself comes back
  };
  const Case cases[] = {
      {"return", kRedirectReturn, {{"Location", "/next"}}, {}},
      {"refuse", kRedirectRefuse, {{"Location", "/next"}}, kErrRedirectRefused},
      {"no location", kRedirectFollow, {}, kErrRedirectInvalid},
      {"unparsable location", kRedirectFollow, {{"Location", "https://a b/"}}, kErrRedirectInvalid},
      {"location not https", kRedirectFollow, {{"Location", "http://a.test/"}}, kErrNotHTTPS},
      {"location with credentials",
       kRedirectFollow,
       {{"Location", "https://u@a.test/"}},
       kErrCredentials},
  };
  const Transport t = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures `c` by reference, which works because the server lives no longer than the row.
    Server server({.tls = &Certs()},
                  [&](const Received&) { return Reply{Response(307, c.fields, "body")}; });
    Request req;
    req.url = Url(server, "a.test", "/");
    req.redirect = c.mode;
    auto resp = t.Do(ctx::Background(), req);
    EXPECT_EQ(server.received().size(), 1u);
    if (!c.want) {
      ASSERT_TRUE(resp) << resp.error().Message();
      // With kRedirectReturn the redirect counts as an ordinary response: status, Location and
      // body all arrive.
      EXPECT_EQ(resp->status, 307);
      EXPECT_EQ(resp->header.Get("Location"), "/next");
      EXPECT_EQ(resp->body, "body");
      continue;
    }
    ASSERT_FALSE(resp);
    EXPECT_TRUE(errs::Is(resp.error(), c.want)) << resp.error().Message();
  }
}

// The location is relative, so both hops share an origin and a body may go along. The second
// request shows what the rewrite left of method, body and Content-Type.
TEST_F(TransportTest, MethodRewrite) {
  struct Case {
    const char* name;
    const char* method;
    int status;
    const char* want_method;
    bool keeps_body;
  };
  const Case cases[] = {
      {"post 303", "POST", 303, "GET", false},     {"put 301", "PUT", 301, "PUT", true},
      {"post 302", "POST", 302, "GET", false},     {"post 307", "POST", 307, "POST", true},
      {"delete 303", "DELETE", 303, "GET", false},
  };
  const Transport t = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({.tls = &Certs()}, [&](const Received& r) {
      if (r.target == "/first") return Reply{Response(c.status, {{"Location", "/second"}})};
      return Reply{Response(200, {}, "ok")};
    });
    Request req;
    req.method = c.method;
    req.url = Url(server, "a.test", "/first");
    req.header.Add("Content-Type", "application/json");
    req.header.Add("Accept", "*/*");
    req.body = "{}";
    auto resp = t.Do(ctx::Background(), req);
    ASSERT_TRUE(resp) << resp.error().Message();
    const auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].method, c.want_method);
    EXPECT_EQ(got[1].body, c.keeps_body ? "{}" : "");
    // Content-Type goes together with the body, while Accept stays in each row.
    EXPECT_EQ(got[1].header.Has("Content-Type"), c.keeps_body);
    EXPECT_EQ(got[1].header.Get("Accept"), "*/*");
  }
}

// One server plays both origins, as a.test and b.test resolve to the same address. An allowed
// redirect takes three requests: /start on a.test, then /hop and /final on b.test. The PUT without
// a body is refused too, since only GET and HEAD may cross, whereas an empty body does not hold a
// GET back.
TEST_F(TransportTest, CrossOriginRedirects) {
  struct Case {
    const char* name;
    const char* method;
    std::optional<std::string> body;
    bool allow;
    errs::Error want;
    std::size_t requests;
  };
  const Case cases[] = {
      {"not allowed", "GET", std::nullopt, false, kErrRedirectLeavesOrigin, 1},
      {"post with body", "POST", "x", true, kErrBodyCrossesOrigin, 1},
      {"put without body", "PUT", std::nullopt, true, kErrBodyCrossesOrigin, 1},
      {"get allowed", "GET", std::nullopt, true, {}, 3},
      {"get with empty body allowed", "GET", "", true, {}, 3},
  };
  const Transport t = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled in once the server has started, because it contains the port. The handler captures it
    // by reference and reads it when a request comes in.
    std::string other;
    Server server({.tls = &Certs()}, [&](const Received& r) {
      if (r.target == "/start") return Reply{Response(303, {{"Location", other + "/hop"}})};
      if (r.target == "/hop") return Reply{Response(302, {{"Location", "/final"}})};
      return Reply{Response(200, {}, "done")};
    });
    other = "https://b.test:" + std::to_string(server.port());
    Request req;
    req.method = c.method;
    req.url = Url(server, "a.test", "/start");
    req.body = c.body;
    req.allow_cross_origin_redirects = c.allow;
    req.header.Add("Authorization", "Bearer secret");
    req.header.Add("Accept", "text/plain");
    req.header.Add("X-Custom", "1");
    auto resp = t.Do(ctx::Background(), req);
    const auto got = server.received();
    // The refusal follows the first response, so the refused rows still count one request.
    EXPECT_EQ(got.size(), c.requests);
    if (c.want) {
      ASSERT_FALSE(resp);
      EXPECT_TRUE(errs::Is(resp.error(), c.want)) << resp.error().Message();
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->url, other + "/final");
    // The first origin does get the header. The loop then checks that no later hop does, not even
    // the one from /hop to /final, which stays on b.test.
    EXPECT_EQ(got[0].header.Get("Authorization"), "Bearer secret");
    for (std::size_t i = 1; i < got.size(); ++i) {
      SCOPED_TRACE(got[i].target);
      EXPECT_EQ(got[i].server_name, "b.test");
      EXPECT_FALSE(got[i].header.Has("Authorization"));
      EXPECT_FALSE(got[i].header.Has("X-Custom"));
      EXPECT_EQ(got[i].header.Get("Accept"), "text/plain");
    }
  }
}

// A body of exactly 1000 bytes must pass and one of 1001 must fail, with or without a declared
// length. The chunk size 3e9 is 1001 in hexadecimal.
TEST_F(TransportTest, ResponseBodyCeiling) {
  constexpr int kCeiling = 1000;
  const std::string exact(kCeiling, 'a');
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
  };
  const Case cases[] = {
      // The body never comes: only a check of the declared length ends this.
      {"declared one over",
       {.raw = Response(200, {{"Content-Length", "1001"}}), .hang = true},
       false},
      {"declared exact", {.raw = Response(200, {}, exact)}, true},
      {"undeclared exact", {.raw = "HTTP/1.1 200 OK\r\n\r\n" + exact}, true},
      {"undeclared one over", {.raw = "HTTP/1.1 200 OK\r\n\r\n" + exact + "b"}, false},
      {"chunked one over",
       {.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + exact +
               "b\r\n0\r\n\r\n"},
       false},
  };
  const Transport t = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({.tls = &Certs()}, [&](const Received&) { return c.reply; });
    Request req;
    req.url = Url(server, "a.test", "/");
    req.max_response_bytes = kCeiling;
    // Far above the 5 s allowed below, so a row that ended only by timeout would fail the test.
    req.timeout = std::chrono::seconds(20);
    const auto start = Clock::now();
    auto resp = t.Do(ctx::Background(), req);
    EXPECT_LT(Clock::now() - start, milliseconds(5000));
    if (c.ok) {
      ASSERT_TRUE(resp) << resp.error().Message();
      EXPECT_EQ(resp->body, exact);
    } else {
      ASSERT_FALSE(resp);
      // Compared with ==, since this error comes back without a wrapper.
      EXPECT_EQ(resp.error(), kErrResponseTooLarge) << resp.error().Message();
    }
  }
}

// The ceiling for the head is 32768 bytes, so a header value of 30000 characters fits and one of
// 33000 does not. Status 101 lies outside 200 to 599 and comes back as 502.
TEST_F(TransportTest, StatusesAndHeadCeiling) {
  struct Case {
    const char* name;
    std::string raw;
    int want_status;  // 0: fails
  };
  const Case cases[] = {
      {"not modified", "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n", 304},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", 502},
      {"server error", Response(503, {}, "down"), 503},
      {"head under the ceiling", Response(200, {{"X-Big", std::string(30000, 'h')}}), 200},
      {"head over the ceiling", Response(200, {{"X-Big", std::string(33000, 'h')}}), 0},
  };
  const Transport t = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({.tls = &Certs()}, [&](const Received&) { return Reply{c.raw}; });
    Request req;
    req.url = Url(server, "a.test", "/");
    auto resp = t.Do(ctx::Background(), req);
    if (c.want_status == 0) {
      ASSERT_FALSE(resp);
      // The inner client's own error passes through, as Do wraps only deadline faults here.
      EXPECT_TRUE(errs::Is(resp.error(), httpx::kErrResponseHeaderTooLarge))
          << resp.error().Message();
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status, c.want_status);
    // An error status does not keep the body from the caller: the 503 row still delivers "down".
    EXPECT_EQ(resp->body, c.want_status == 503 ? "down" : "");
  }
}

// The deadline strikes at two points. While the client waits for the head, Do adds kErrTimeout;
// once the body is being read, the fault comes back unwrapped. In both rows errs::Is still finds
// ctx::kDeadlineExceeded.
TEST_F(TransportTest, Timeouts) {
  struct Case {
    const char* name;
    std::string raw;  // sent before the server falls silent
    bool wants_timeout_fault;
  };
  const Case cases[] = {
      {"no head", "", true},
      {"body stalls", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", false},
  };
  const Transport t = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server({.tls = &Certs()},
                  [&](const Received&) { return Reply{.raw = c.raw, .hang = true}; });
    Request req;
    req.url = Url(server, "a.test", "/");
    req.timeout = milliseconds(300);
    const auto start = Clock::now();
    auto resp = t.Do(ctx::Background(), req);
    const auto took = Clock::now() - start;
    // Leaves 10 ms of leeway below the 300 ms set above; the upper bound shows that the exchange
    // does not run on to the 15 s default.
    EXPECT_GE(took, milliseconds(290));
    EXPECT_LT(took, milliseconds(2000));
    ASSERT_FALSE(resp);
    EXPECT_TRUE(errs::Is(resp.error(), ctx::kDeadlineExceeded)) << resp.error().Message();
    EXPECT_EQ(errs::Is(resp.error(), kErrTimeout), c.wants_timeout_fault) << resp.error().Message();
  }

  // The caller's own context ends the exchange too.
  Server server({.tls = &Certs()}, [](const Received&) { return Reply{.hang = true}; });
  // The request below sets no timeout and would have 15 s, so the early end comes from this
  // context, from which Do derives its own.
  auto [cctx, cancel] = ctx::WithTimeout(ctx::Background(), milliseconds(200));
  Request req;
  req.url = Url(server, "a.test", "/");
  auto resp = t.Do(cctx, req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(errs::Is(resp.error(), kErrTimeout)) << resp.error().Message();
  cancel();
}

TEST_F(TransportTest, RefusedTargets) {
  Server server({.tls = &Certs()}, [](const Received&) { return Reply{Response(200, {})}; });
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> body;
    errs::Error want;
    bool resolves;
  };
  const Case cases[] = {
      {"http", "http://a.test:" + port + "/", std::nullopt, kErrNotHTTPS, false},
      {"credentials", "https://user:pw@a.test:" + port + "/", std::nullopt, kErrCredentials, false},
      {"too long", "https://a.test/" + std::string(8193 - 15, 'x'), std::nullopt,
       kErrTargetUnusable, false},
      {"body too large", "https://a.test:" + port + "/", std::string((2 << 20) + 1, 'b'),
       kErrRequestTooLarge, false},
      {"loopback by name", "https://a.test:" + port + "/", std::nullopt, kErrNotPublic, true},
      {"loopback literal", "https://127.0.0.1:" + port + "/", std::nullopt, kErrNotPublic, false},
      {"loopback v6 literal", "https://[::1]:" + port + "/", std::nullopt, kErrNotPublic, false},
      {"link local literal", "https://169.254.169.254/", std::nullopt, kErrNotPublic, false},
      {"private literal", "https://10.1.2.3/", std::nullopt, kErrNotPublic, false},
      {"localhost", "https://localhost:" + port + "/", std::nullopt, kErrNotPublic, false},
  };
  const Transport t = OpenProduction();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per row, because the counter belongs to the fixture and runs through the whole test.
    lookups_ = 0;
    Request req;
    req.url = c.url;
    req.body = c.body;
    auto resp = t.Do(ctx::Background(), req);
    ASSERT_FALSE(resp);
    EXPECT_TRUE(errs::Is(resp.error(), c.want)) << resp.error().Message();
    EXPECT_EQ(lookups_ > 0, c.resolves);
  }
  // Covers the whole table: no row opened a connection, although the server was listening on the
  // port that several URLs name.
  EXPECT_EQ(server.connections(), 0);
  // The loopback name once more, for the exact wording: the message names the host but not the
  // address it resolved to.
  Request req;
  req.url = "https://a.test:" + port + "/";
  auto resp = t.Do(ctx::Background(), req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(), "transport: the target is not publicly reachable: a.test");
}

TEST_F(TransportTest, RedirectTargetsAreCheckedAgain) {
  std::string to;
  Server server({.tls = &Certs()}, [&](const Received&) {
    return Reply{Response(302, {{"Location", to}})};
  });
  to = "https://private.test:" + std::to_string(server.port()) + "/";
  Request req;
  req.url = Url(server, "a.test", "/");
  req.allow_cross_origin_redirects = true;
  auto resp = OpenStrict().Do(ctx::Background(), req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(),
            "transport: the target is not publicly reachable: private.test");
  // Just the first request arrived; the second target was refused before dialling.
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(TransportTest, StaggeredDialling) {
  Server server({.tls = &Certs()}, [](const Received&) { return Reply{Response(200, {}, "ok")}; });
  httpx::clienttest::Blackhole hole("127.0.0.2", server.port());
  Request req;
  req.url = Url(server, "slow.test", "/");
  const auto start = Clock::now();
  auto resp = Open().Do(ctx::Background(), req);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, "ok");
  // The lower bound shows that the second address was tried after a delay and not at once; the
  // upper one, that the stuck first attempt did not use up the 15 s default.
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(1500));
}

// RoundTrip leaves redirects to its caller: the 302 comes back as it is. The table then shows that
// it refuses targets with the same errors as Do.
TEST_F(TransportTest, RoundTripChecksAndPins) {
  Server server({.tls = &Certs()}, [](const Received&) {
    return Reply{Response(302, {{"Location", "/x"}}, "r")};
  });
  const std::string port = std::to_string(server.port());

  auto resp = Open().RoundTrip(ctx::Background(),
                               *httpx::NewClientRequest("GET", "https://a.test:" + port + "/"));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 302);
  // The body is handed over open, so it can still be read after RoundTrip has returned.
  EXPECT_EQ(*httpx::ReadAll(*resp->body), "r");

  struct Case {
    const char* name;
    std::string url;
    errs::Error want;
  };
  const Case cases[] = {
      {"http", "http://a.test:" + port + "/", kErrNotHTTPS},
      {"credentials", "https://u@a.test:" + port + "/", kErrCredentials},
      {"not public", "https://a.test:" + port + "/", kErrNotPublic},
      {"empty", "", kErrTargetUnusable},
  };
  const Transport production = OpenProduction();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::ClientRequest req;
    // The empty row keeps a default-constructed request, whose URL ParseTarget refuses as
    // unusable.
    if (!c.url.empty()) req = *httpx::NewClientRequest("GET", c.url);
    auto r = production.RoundTrip(ctx::Background(), std::move(req));
    ASSERT_FALSE(r);
    EXPECT_TRUE(errs::Is(r.error(), c.want)) << r.error().Message();
  }
  // The one connection belongs to the first exchange, so the refused rows opened none.
  EXPECT_EQ(server.connections(), 1);
}

// The server echoes the target, so an answer that reached the wrong thread would show up as a
// wrong number.
TEST_F(TransportTest, SharedByManyThreads) {
  Server server({.tls = &Certs()},
                [](const Received& r) { return Reply{Response(200, {}, r.target)}; });
  const Transport t = Open();
  // Each thread writes its own element and the vector is not resized meanwhile, so no lock is
  // needed.
  std::vector<std::string> bodies(8);
  {
    // The threads join when this vector leaves the block, so the bodies are complete before they
    // are compared.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      // `i` is copied, as the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        Request req;
        req.url = Url(server, "a.test", "/" + std::to_string(i));
        auto resp = t.Do(ctx::Background(), req);
        // A failure leaves its message in the slot, so the comparison below prints the reason.
        bodies[i] = resp ? resp->body : resp.error().Message();
      });
    }
  }
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], "/" + std::to_string(i));
}

}  // namespace
}  // namespace kalvento::transport
