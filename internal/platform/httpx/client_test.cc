#include "internal/platform/httpx/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/platform/httpx/httpxtest/clienttest.h"

namespace kalvento::httpx {
namespace {

using clienttest::Received;
using clienttest::Reply;
using clienttest::Response;
// The peer the client talks to; httpx's own Server is another type.
using PeerServer = clienttest::Server;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const clienttest::Certificates& Certs() {
  // Made once, on the first call, and kept through a pointer that is not deleted, so the reference
  // stays valid until the process ends, whatever the order in which other statics are destroyed.
  static const auto* certs =
      new clienttest::Certificates(clienttest::MakeCertificates({"a.test", "127.0.0.1"}));
  return *certs;
}

// Dials every host name to loopback, keeping the port.
DialFunc LoopbackDial() {
  return [](const ctx::Context& c, std::string_view, std::string_view address) {
    auto parts = SplitHostPort(address);
    if (!parts) return errs::Result<NetConn>(errs::Fail(parts.error()));
    const std::string target = "127.0.0.1:" + parts->second;
    // The span only points at the local string, which is enough because the dial has finished
    // before this function returns.
    return DialStaggered(c, std::span<const std::string>(&target, 1));
  };
}

// The limit covers the response head. Tests pass a small one to provoke a refusal; the others get
// 1 MiB (1 << 20 bytes), the same as the client's default.
Client TestClient(std::uint32_t header_limit = 1 << 20) {
  ClientOptions options;
  options.dial = LoopbackDial();
  options.roots = *CertPool::FromPEM(Certs().ca_pem);
  options.max_response_header_bytes = header_limit;
  return Client(options);
}

// Dereferences the result unchecked, so the URL must parse. URLs that parse but can't be sent,
// such as one with the ftp scheme, pass here and are refused later by the client.
ClientRequest Get(const std::string& url) { return *NewClientRequest("GET", url); }

// The default path carries a query, so a test can see that the request target includes it.
std::string Url(const PeerServer& s, std::string_view path = "/p?q=1") {
  return "https://a.test:" + std::to_string(s.port()) + std::string(path);
}

TEST(ClientTest, ExchangesOverVerifiedTLS) {
  PeerServer server({.tls = &Certs()}, [](const Received&) {
    return Reply{Response(201, {{"X-Multi", "1"}, {"X-Multi", "2"}}, "hello")};
  });
  auto req = Get(Url(server));
  req.header.Add("Accept", "text/plain");
  // This field and the next belong to the client. Their values differ from the real ones, so they
  // would show in the peer's record if they were passed on.
  req.header.Add("Host", "evil.test");
  req.header.Add("Content-Length", "99");
  auto resp = TestClient().Do(ctx::Background(), std::move(req));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 201);
  // Repeated fields must stay separate and in the order sent, not be joined or overwritten.
  EXPECT_EQ(resp->header.Values("X-Multi"), (std::vector<std::string>{"1", "2"}));
  // The five bytes of "hello", which shows that the length was declared and not left at -1.
  EXPECT_EQ(resp->content_length, 5);
  EXPECT_EQ(*ReadAll(*resp->body), "hello");

  ASSERT_EQ(server.received().size(), 1u);
  const auto got = server.received()[0];
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/p?q=1");
  // The name sent in the TLS handshake comes from the URL, although the socket was opened to
  // 127.0.0.1.
  EXPECT_EQ(got.server_name, "a.test");
  EXPECT_EQ(got.header.Values("Host"),
            (std::vector<std::string>{"a.test:" + std::to_string(server.port())}));
  EXPECT_EQ(got.header.Get("Accept"), "text/plain");
  EXPECT_EQ(got.header.Get("Connection"), "close");
  EXPECT_EQ(got.header.Get("User-Agent"), "kalvento-http-client/1.1");
  // A GET without a body announces no length, so finding one here would mean that the caller's 99
  // got through.
  EXPECT_FALSE(got.header.Has("Content-Length"));
  EXPECT_FALSE(got.header.Has("Accept-Encoding"));
}

TEST(ClientTest, SendsSecretFieldsAndNeverNamesTheirValues) {
  PeerServer server({.tls = &Certs()}, [](const Received&) { return Reply{Response(204, {})}; });
  auto req = Get(Url(server));
  req.secret_header.push_back({"Authorization", ossl::SecretBytes(std::string("Bearer tok-1"))});
  auto resp = TestClient().Do(ctx::Background(), std::move(req));
  ASSERT_TRUE(resp) << resp.error().Message();
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].header.Values("Authorization"),
            (std::vector<std::string>{"Bearer tok-1"}));

  // A value that would inject a field, or a name of the client's own, is
  // refused before any I/O, and the refusal does not show the value.
  struct Case {
    const char* name;
    std::string field;
    std::string value;
  };
  // In the first case the CR LF would end the Authorization field and start a field X-B. In the
  // second the value is harmless, but the name is reserved. Both values contain "s3cr3t", the
  // marker looked for in the error message.
  const Case cases[] = {
      {"injection", "Authorization", "Bearer s3cr3t\r\nX-B: 2"},
      {"own field", "Host", "s3cr3t.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused_req = Get(Url(server));
    refused_req.secret_header.push_back({c.field, ossl::SecretBytes(c.value)});
    auto refused = TestClient().Do(ctx::Background(), std::move(refused_req));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message().find("s3cr3t"), std::string::npos)
        << refused.error().Message();
  }
  // Still the one request from the first half: neither refused request reached the peer.
  EXPECT_EQ(server.received().size(), 1u);
}

TEST(ClientTest, RequestBodyLength) {
  struct Case {
    const char* name;
    const char* method;
    std::optional<std::string> body;
    const char* want_length;  // nullptr: no Content-Length field
  };
  // A missing body and an empty one differ: GET with no body sends no length, GET with "" sends 0.
  // POST without a body sends 0 as well, and an unknown method with "xy" sends 2.
  const Case cases[] = {
      {"get without body", "GET", std::nullopt, nullptr}, {"empty body is sent", "GET", "", "0"},
      {"post without body", "POST", std::nullopt, "0"},   {"put with body", "PUT", "abc", "3"},
      {"unknown method", "PROPFIND", "xy", "2"},
  };
  PeerServer server({.tls = &Certs()}, [](const Received&) { return Reply{Response(200, {})}; });
  const Client client = TestClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = client.Do(ctx::Background(), *NewClientRequest(c.method, Url(server), c.body));
    ASSERT_TRUE(resp) << resp.error().Message();
    // One peer serves all the cases, so its record grows. The requests run one after another,
    // which makes the last entry the current case's.
    const auto got = server.received().back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.header.Has("Content-Length"), c.want_length != nullptr);
    if (c.want_length) {
      EXPECT_EQ(got.header.Get("Content-Length"), c.want_length);
    }
    EXPECT_EQ(got.body, c.body.value_or(""));
  }
}

TEST(ClientTest, ResponseBodyFraming) {
  struct Case {
    const char* name;
    std::string method;
    std::string raw;
    std::string want_body;
    int want_status;
  };
  // Each case ends the body by another rule. The chunked one carries 3 bytes "abc", 2 bytes "de",
  // then the zero chunk, giving "abcde". The HEAD reply declares 50 bytes that never come, so a
  // client that waited for them would fail. A 103 is skipped in favour of the response after it,
  // but a 101 is final and returned itself.
  const Case cases[] = {
      {"chunked", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "abcde", 200},
      {"until close", "GET", "HTTP/1.1 200 OK\r\n\r\nto the end", "to the end", 200},
      {"head keeps no body", "HEAD", Response(200, {{"Content-Length", "50"}}), "", 200},
      {"304 has no body", "GET", "HTTP/1.1 304 Not Modified\r\n\r\n", "", 304},
      {"interim response skipped", "GET",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + Response(200, {}, "ok"), "ok", 200},
      {"switching protocols returned", "GET", "HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\n", "",
       101},
  };
  const Client client = TestClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each case, since the reply is fixed by the handler. It captures the case by
    // reference, which outlives the peer.
    PeerServer server({.tls = &Certs()}, [&](const Received&) { return Reply{c.raw}; });
    auto resp = client.Do(ctx::Background(), *NewClientRequest(c.method, Url(server)));
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status, c.want_status);
    auto body = ReadAll(*resp->body);
    ASSERT_TRUE(body) << body.error().Message();
    EXPECT_EQ(*body, c.want_body);
  }
}

TEST(ClientTest, TruncatedBodyFails) {
  PeerServer server({.tls = &Certs()}, [](const Received&) {
    return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"};
  });
  auto resp = TestClient().Do(ctx::Background(), Get(Url(server)));
  // The call succeeds because the head is complete. The shortfall, 3 bytes of the 10 declared, can
  // only appear while the body is read.
  ASSERT_TRUE(resp) << resp.error().Message();
  auto body = ReadAll(*resp->body);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Message(), "httpx: unexpected EOF in the response body");
}

TEST(ClientTest, ChunkFramingThatNeverEndsFailsTheBodyRead) {
  // A peer that sends a chunk-size line or a trailer without end must not
  // make the client buffer it for as long as the peer keeps sending.
  struct Case {
    const char* name;
    std::string framing;
  };
  // In the first case the chunk-size line gets no line end. In the second a proper chunk "abc" and
  // the zero chunk come first, and then a trailer field that never ends. Each is followed by 1 MiB
  // of filler.
  const Case cases[] = {
      {"chunk extension", "1;ext="},
      {"trailer", "3\r\nabc\r\n0\r\nX-Trailer: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerServer server({.tls = &Certs()}, [&](const Received&) {
      // The peer keeps the connection open after the filler, so the read can't fail through an end
      // of stream; the client has to give up by its own limit.
      return Reply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + c.framing +
                          std::string(1 << 20, 'a'),
                   .hang = true};
    });
    // A bound for the test itself: a client that kept waiting would end with the context's fault,
    // and the exact message expected below would not match.
    auto [tctx, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(10));
    auto resp = TestClient(4096).Do(tctx, Get(Url(server)));
    ASSERT_TRUE(resp) << resp.error().Message();
    auto body = ReadAll(*resp->body);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().Message(), "httpx: read body: chunk line or trailer too long");
    cancel();
  }
}

TEST(ClientTest, RefusesStatusesOutsideTheRange) {
  struct Case {
    const char* raw;
    const char* want;  // nullptr: accepted
  };
  // Accepted codes end at 599, with 600 just beyond. Codes with a leading zero are refused
  // although they have three digits. In the fifth case a valid 100 is skipped first, which shows
  // that the status line after an interim response is checked too.
  const Case cases[] = {
      {"HTTP/1.1 010 Odd\r\nContent-Length: 0\r\n\r\n", "malformed HTTP status code 010"},
      {"HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n", "malformed HTTP status code 099"},
      {"HTTP/1.1 000 Odd\r\nContent-Length: 0\r\n\r\n", "malformed HTTP status code 000"},
      {"HTTP/1.1 600 Odd\r\nContent-Length: 0\r\n\r\n", "malformed HTTP status code 600"},
      {"HTTP/1.1 100 Go on\r\n\r\nHTTP/1.1 042 Odd\r\nContent-Length: 0\r\n\r\n",
       "malformed HTTP status code 042"},
      {"HTTP/1.1 599 Edge\r\nContent-Length: 0\r\n\r\n", nullptr},
  };
  const Client client = TestClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    PeerServer server({.tls = &Certs()}, [&](const Received&) { return Reply{c.raw}; });
    auto resp = client.Do(ctx::Background(), Get(Url(server)));
    if (c.want == nullptr) {
      ASSERT_TRUE(resp) << resp.error().Message();
      EXPECT_EQ(resp->status, 599);
      continue;
    }
    ASSERT_FALSE(resp);
    EXPECT_NE(resp.error().Message().find(c.want), std::string::npos) << resp.error().Message();
  }
}

TEST(ClientTest, ResponseHeadLimit) {
  // The 2000-byte value alone exceeds the limit of 1024, while the whole head fits in 4096, so the
  // same reply fails with one client and passes with the other.
  const std::string big(2000, 'v');
  PeerServer server({.tls = &Certs()}, [&](const Received&) {
    return Reply{Response(200, {{"X-Big", big}})};
  });
  auto resp = TestClient(1024).Do(ctx::Background(), Get(Url(server)));
  ASSERT_FALSE(resp);
  // Tested by identity, since the call wraps the cause in a message with the method and URL.
  EXPECT_TRUE(errs::Is(resp.error(), kErrResponseHeaderTooLarge));
  EXPECT_TRUE(TestClient(4096).Do(ctx::Background(), Get(Url(server))));
}

TEST(ClientTest, VerifiesTheServer) {
  PeerServer server({.tls = &Certs()}, [](const Received&) { return Reply{Response(200, {})}; });
  const std::string port = std::to_string(server.port());
  // A second authority with a certificate for the same host name. Trusting only its root must
  // fail, which shows that a matching name does not make up for an unknown issuer.
  const auto other = clienttest::MakeCertificates({"a.test"});
  struct Case {
    const char* name;
    std::string url;
    const std::string* roots;
    bool ok;
  };
  // Every host here is dialed to the same peer, b.test included, so the outcome depends on
  // certificate verification alone and not on reaching the server. Host names match regardless of
  // letter case.
  const Case cases[] = {
      {"name in certificate", "https://a.test:" + port + "/", &Certs().ca_pem, true},
      {"name in other letter case", "https://A.TEST:" + port + "/", &Certs().ca_pem, true},
      {"ip entry in certificate", "https://127.0.0.1:" + port + "/", &Certs().ca_pem, true},
      {"name not in certificate", "https://b.test:" + port + "/", &Certs().ca_pem, false},
      {"unknown root", "https://a.test:" + port + "/", &other.ca_pem, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.dial = LoopbackDial();
    options.roots = *CertPool::FromPEM(*c.roots);
    auto resp = Client(options).Do(ctx::Background(), Get(c.url));
    EXPECT_EQ(resp.has_value(), c.ok);
    // The error exists only when the call failed; the second condition avoids reading it if the
    // expectation above has already been missed.
    if (!c.ok && !resp) {
      EXPECT_NE(resp.error().Message().find("tls: failed to verify certificate"), std::string::npos)
          << resp.error().Message();
    }
  }
}

TEST(ClientTest, PlainHTTP) {
  // Without a certificate set the peer speaks plain HTTP, and the client picks TLS or not by the
  // URL's scheme.
  PeerServer server({}, [](const Received&) { return Reply{Response(200, {}, "plain")}; });
  auto resp = TestClient().Do(ctx::Background(),
                              Get("http://a.test:" + std::to_string(server.port()) + "/"));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(*ReadAll(*resp->body), "plain");
}

TEST(ClientTest, RefusesBadRequests) {
  struct Case {
    const char* name;
    std::string url;
    std::string header_name;
    std::string header_value;
    const char* want;
  };
  const Case cases[] = {
      {"scheme", "ftp://a.test/", "", "",
       "Get \"ftp://a.test/\": httpx: unsupported protocol scheme \"ftp\""},
      {"no host", "https:///x", "", "", "Get \"https:///x\": httpx: no host in request URL"},
      {"header injection", "https://a.test/", "X-A", "1\r\nX-B: 2", "invalid header field value"},
      {"header name", "https://a.test/", "X A", "1", "invalid header field name"},
  };
  // Counts connection attempts. The dial function fails if called, so a request that slipped
  // through would also end with the wrong message.
  int dials = 0;
  ClientOptions options;
  options.dial = [&](const ctx::Context&, std::string_view, std::string_view) {
    ++dials;
    return errs::Result<NetConn>(errs::Fail(errs::New("no dialling expected")));
  };
  const Client client(options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = Get(c.url);
    // An empty name marks the cases where the URL itself is at fault and no field is added.
    if (!c.header_name.empty()) req.header.Add(c.header_name, c.header_value);
    auto resp = client.Do(ctx::Background(), std::move(req));
    ASSERT_FALSE(resp);
    EXPECT_NE(resp.error().Message().find(c.want), std::string::npos) << resp.error().Message();
  }
  EXPECT_EQ(dials, 0);
  // A space is not allowed in a method token, so this fails while the request is built and never
  // gets to a client.
  EXPECT_FALSE(NewClientRequest("GE T", "https://a.test/"));
}

TEST(ClientTest, ContextEndAbortsPromptly) {
  struct Case {
    const char* name;
    std::string raw;  // sent before the server falls silent
    bool in_body;     // the head arrives, the body read waits
  };
  // The first peer sends nothing, so the call itself must fail. The second sends a full head and 2
  // of 10 body bytes, so the call succeeds and the read must fail.
  const Case cases[] = {
      {"waiting for the head", "", false},
      {"waiting for the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", true},
  };
  const Client client = TestClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerServer server({.tls = &Certs()},
                      [&](const Received&) { return Reply{.raw = c.raw, .hang = true}; });
    // The deadline runs from here and spans the whole exchange. It still governs the body read,
    // which happens after the call has returned.
    auto [tctx, cancel] = ctx::WithTimeout(ctx::Background(), milliseconds(300));
    const auto start = Clock::now();
    auto resp = client.Do(tctx, Get(Url(server)));
    errs::Error err;
    if (c.in_body) {
      ASSERT_TRUE(resp) << resp.error().Message();
      auto body = ReadAll(*resp->body);
      ASSERT_FALSE(body);
      err = body.error();
    } else {
      ASSERT_FALSE(resp);
      err = resp.error();
    }
    EXPECT_TRUE(errs::Is(err, ctx::kDeadlineExceeded)) << err.Message();
    // Well above the 300 ms deadline to tolerate a slow machine, yet low enough to catch a wait
    // that ignores the context.
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    cancel();
  }
}

TEST(CertPoolTest, FromPEM) {
  // A bundle may hold several certificates, here the authority's and the server's, one after the
  // other.
  EXPECT_TRUE(CertPool::FromPEM(Certs().ca_pem + Certs().cert_pem));
  EXPECT_FALSE(CertPool::FromPEM(""));
  EXPECT_FALSE(CertPool::FromPEM("not a certificate"));
  // The framing is right but the content is not a certificate, so the block must be reported and
  // not skipped.
  EXPECT_FALSE(CertPool::FromPEM("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
}

TEST(DialTest, StaggeredAttemptsFirstConnectionWins) {
  PeerServer server({}, [](const Received&) { return Reply{Response(200, {})}; });
  // Takes the peer's port number on another loopback address, so the peer has to be started first.
  clienttest::Blackhole hole("127.0.0.2", server.port());
  const std::string port = std::to_string(server.port());
  const std::vector<std::string> addresses = {"127.0.0.2:" + port, "127.0.0.1:" + port};
  const auto start = Clock::now();
  auto conn = DialStaggered(ctx::Background(), addresses);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(conn) << conn.error().Message();
  EXPECT_EQ(conn->RemoteAddr(), "127.0.0.1:" + port);
  // The first address gives no answer. The lower bound shows that the second attempt starts only
  // after a pause, the upper one that it does not wait for the first to give up.
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(1000));
}

TEST(DialTest, FailuresAndCancellation) {
  // A port nothing listens on: bind one, learn its number, close it.
  std::string closed;
  {
    PeerServer s({}, [](const Received&) { return Reply{}; });
    closed = "127.0.0.1:" + std::to_string(s.port());
  }
  const std::vector<std::string> refused = {closed};
  auto r = DialStaggered(ctx::Background(), refused);
  ASSERT_FALSE(r);
  // Only the start of the message is compared, as the reason after it comes from the operating
  // system.
  EXPECT_NE(r.error().Message().find("dial tcp " + closed + ": connect:"), std::string::npos)
      << r.error().Message();

  PeerServer server({}, [](const Received&) { return Reply{}; });
  clienttest::Blackhole hole("127.0.0.2", server.port());
  // The sole address never answers, so only the 200 ms deadline can end the attempt.
  const std::vector<std::string> hanging = {"127.0.0.2:" + std::to_string(server.port())};
  auto [tctx, cancel] = ctx::WithTimeout(ctx::Background(), milliseconds(200));
  const auto start = Clock::now();
  r = DialStaggered(tctx, hanging);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), ctx::kDeadlineExceeded));
  EXPECT_LT(Clock::now() - start, milliseconds(1500));
  cancel();

  // Staggered dialing takes IP addresses only and does no lookup; names have to be resolved
  // beforehand.
  const std::vector<std::string> not_ip = {"a.test:443"};
  EXPECT_FALSE(DialStaggered(ctx::Background(), not_ip));
}

TEST(DialTest, SplitHostPort) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    const char* port;
  };
  // An IPv6 host needs brackets, since in "::1:80" the port can't be told from the address. An
  // empty host is allowed, a missing port or an unclosed bracket is not.
  const Case cases[] = {
      {"a.test:443", true, "a.test", "443"},
      {"[::1]:80", true, "::1", "80"},
      {":80", true, "", "80"},
      {"a.test", false, "", ""},
      {"::1:80", false, "", ""},
      {"[::1]", false, "", ""},
      {"[::1:80", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = SplitHostPort(c.in);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
      // Joining must restore the input exactly, so the brackets dropped from "[::1]:80" have to
      // come back.
      EXPECT_EQ(JoinHostPort(r->first, r->second), c.in);
    }
  }
}

TEST(ResolverTest, LooksUpAndHonoursTheContext) {
  Resolver resolver;
  auto ips = resolver.LookupIP(ctx::Background(), "localhost");
  ASSERT_TRUE(ips) << ips.error().Message();
  EXPECT_FALSE(ips->empty());
  auto [cctx, cancel] = ctx::WithCancel(ctx::Background());
  // Cancelled before the lookup starts. The name resolved a moment ago, so a failure now can only
  // come from the context.
  cancel();
  auto r = resolver.LookupIP(cctx, "localhost");
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), ctx::kCanceled));
}

}  // namespace
}  // namespace kalvento::httpx
