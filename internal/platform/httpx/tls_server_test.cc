#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpx {
namespace {

using namespace std::chrono_literals;
using servertest::RunCommand;
using servertest::TempDir;
using servertest::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A throw-away identity made with the openssl tool once for all tests.
class TLSServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string cert = dir_->File("cert.pem");
    const std::string key = dir_->File("key.pem");
    const std::string other = dir_->File("other.pem");
    const auto made = RunCommand(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
        key + " -out " + cert +
        " && openssl genpkey -algorithm EC -pkeyopt "
        "ec_paramgen_curve:prime256v1 -out " +
        other);
    ASSERT_EQ(made.exit_code, 0) << made.output;
    cert_pem_ = ReadFile(cert);
    key_pem_ = ReadFile(key);
    other_key_pem_ = ReadFile(other);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static TLSConfig Config() {
    TLSConfig c;
    c.certificates.push_back({cert_pem_, key_pem_});
    return c;
  }
  ServerOptions Options(Handler handler) {
    ServerOptions o;
    o.handler = std::move(handler);
    o.tls = Config();
    o.error_log = logx::Logger(log_);
    return o;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string cert_pem_;
  static inline std::string key_pem_;
  static inline std::string other_key_pem_;
  std::shared_ptr<logx::CaptureHandler> log_ = std::make_shared<logx::CaptureHandler>();
};

TEST_F(TLSServerTest, ChecksTheConfiguration) {
  struct Case {
    std::string name;
    std::function<void(TLSConfig&)> change;
    errs::Error kind;  // absent: accepted
    std::string text;
  };
  const Case cases[] = {
      {"complete TLS 1.3 identity", [](TLSConfig&) {}, errs::Error(), ""},
      {"minimum and maximum TLS 1.3", [](TLSConfig& c) { c.max_version = kVersionTLS13; },
       errs::Error(), ""},
      {"minimum TLS 1.2", [](TLSConfig& c) { c.min_version = kVersionTLS12; }, kErrTLSVersion,
       "minimum version 0x303 is below TLS 1.3"},
      {"maximum below minimum", [](TLSConfig& c) { c.max_version = kVersionTLS12; }, kErrTLSVersion,
       "maximum version 0x303 is below the minimum 0x304"},
      {"no identity", [](TLSConfig& c) { c.certificates.clear(); }, kErrTLSVersion,
       "no certificate"},
      {"empty chain", [](TLSConfig& c) { c.certificates[0].certificate_chain_pem = " \n"; },
       kErrTLSIdentityIncomplete, "certificate 0 has an empty certificate chain"},
      {"no key", [](TLSConfig& c) { c.certificates[0].private_key_pem.clear(); },
       kErrTLSIdentityIncomplete, "certificate 0 has no private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLSConfig config = Config();
    c.change(config);
    const auto checked = CheckTLSConfig(config);
    ServerOptions o = Options([](ResponseWriter&, Request&) {});
    o.tls = config;
    const auto created = Server::Create(std::move(o));
    if (!c.kind) {
      EXPECT_TRUE(checked);
      EXPECT_TRUE(created) << created.error().Message();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_TRUE(errs::Is(checked.error(), c.kind));
    EXPECT_THAT(checked.error().Message(), HasSubstr(c.text));
    ASSERT_FALSE(created);
    EXPECT_TRUE(errs::Is(created.error(), c.kind));
  }
}

TEST_F(TLSServerTest, RefusesIdentitiesThatDoNotParseOrMatch) {
  struct Case {
    std::string name;
    TLSIdentity id;
    std::string text;
  };
  const Case cases[] = {
      {"key of another certificate",
       {cert_pem_, other_key_pem_},
       "certificate 0: the private key does not match the certificate"},
      {"not PEM", {"hello", key_pem_}, "certificate 0: no readable PEM certificate"},
      {"key not PEM", {cert_pem_, "hello"}, "certificate 0: no readable PEM private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions o = Options([](ResponseWriter&, Request&) {});
    o.tls->certificates = {c.id};
    const auto created = Server::Create(std::move(o));
    ASSERT_FALSE(created);
    EXPECT_THAT(created.error().Message(), HasSubstr(c.text));
  }
}

TEST_F(TLSServerTest, ServesCurlOverTLS13WithKeepAlive) {
  sync::Mutex mu;
  std::vector<std::string> seen;
  TestServer ts(Options([&](ResponseWriter& w, Request& r) {
    {
      sync::MutexLock lock(mu);
      seen.push_back(r.remote_addr + " " +
                     (r.tls ? r.tls->version + " " + r.tls->server_name : ""));
    }
    // A handler may take the connection's facts away: the next request on
    // the connection still gets them.
    if (r.url.path == "/a") const std::optional<TLSState> taken = std::move(r.tls);
    std::string body = r.body ? *ReadAll(*r.body) : "";
    errs::Discard(w.Write(r.url.path + ":" + std::to_string(body.size()) + ";"));
  }));
  const std::string port = std::to_string(ts.port());
  const std::string base = "https://localhost:" + port;
  const auto r = RunCommand("curl -sk --tlsv1.3 --max-time 20 --resolve localhost:" + port +
                            ":127.0.0.1 " + base + "/a " + base + "/b");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "/a:0;/b:0;");

  // Closing after the answer while the server still watches the connection.
  const auto closing = RunCommand("curl -sk --tlsv1.3 --max-time 20 -H 'Connection: close' " +
                                  ts.url("https", "/c"));
  ASSERT_EQ(closing.exit_code, 0) << closing.output;
  EXPECT_EQ(closing.output, "/c:0;");

  const auto up = RunCommand(
      "head -c 200000 /dev/zero | curl -sk --tlsv1.3 --max-time 20 "
      "-H 'Transfer-Encoding: chunked' --data-binary @- " +
      ts.url("https", "/up"));
  ASSERT_EQ(up.exit_code, 0) << up.output;
  EXPECT_EQ(up.output, "/up:200000;");

  sync::MutexLock lock(mu);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_THAT(seen[0], ::testing::EndsWith(" TLSv1.3 localhost"));
  EXPECT_EQ(seen[0], seen[1]) << "both requests on one connection";
}

TEST_F(TLSServerTest, SurvivesAClientThatResetsItsConnection) {
  TestServer ts(Options([](ResponseWriter& w, Request&) { errs::Discard(w.Write("here")); }));
  // One request on a TLS connection, then a reset instead of a close: the
  // server's close_notify then goes to a reset socket, which must fail that
  // write, not stop the process.
  std::unique_ptr<SSL_CTX, decltype(&::SSL_CTX_free)> ctx(::SSL_CTX_new(::TLS_client_method()),
                                                          ::SSL_CTX_free);
  servertest::RawClient client(ts.port());
  std::unique_ptr<SSL, decltype(&::SSL_free)> ssl(::SSL_new(ctx.get()), ::SSL_free);
  ::SSL_set_fd(ssl.get(), client.fd());
  ASSERT_EQ(::SSL_connect(ssl.get()), 1);
  const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_GT(::SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())), 0);
  std::string answer;
  char buf[4096];
  while (answer.find("here") == std::string::npos) {
    const int n = ::SSL_read(ssl.get(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    answer.append(buf, static_cast<std::size_t>(n));
  }
  const linger reset{1, 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  client.Close();

  const auto r = RunCommand("curl -sk --tlsv1.3 --max-time 20 " + ts.url("https", "/"));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "here");
  // A shutdown returns once every connection has ended, the reset one
  // included: its close_notify has gone to the reset socket by then.
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), 20s);
  EXPECT_TRUE(ts.server().Shutdown(c));
  const auto served = ts.JoinServe();
  ASSERT_FALSE(served);
  EXPECT_TRUE(errs::Is(served.error(), kErrServerClosed)) << served.error().Message();
}

TEST_F(TLSServerTest, RefusesTLS12Handshakes) {
  TestServer ts(Options([](ResponseWriter& w, Request&) { errs::Discard(w.Write("ok")); }));
  const std::string connect = " -connect " + ts.addr() + " </dev/null";

  const auto curl12 = RunCommand("curl -sk --tls-max 1.2 --max-time 20 " + ts.url("https", "/"));
  EXPECT_NE(curl12.exit_code, 0);
  EXPECT_THAT(curl12.output, Not(HasSubstr("ok")));
  const auto s12 = RunCommand("openssl s_client -brief -tls1_2" + connect);
  EXPECT_NE(s12.exit_code, 0) << s12.output;
  EXPECT_THAT(s12.output, Not(HasSubstr("Protocol version: TLSv1.2")));
  const auto s13 = RunCommand("openssl s_client -brief -tls1_3" + connect);
  EXPECT_EQ(s13.exit_code, 0) << s13.output;
  EXPECT_THAT(s13.output, HasSubstr("Protocol version: TLSv1.3"));

  bool logged = false;
  for (const auto& line : log_->Lines()) {
    if (line.find("http: TLS handshake error from 127.0.0.1:") != std::string::npos &&
        line.find("level=WARN") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

TEST_F(TLSServerTest, AnswersAnOversizedUploadAndClosesCleanly) {
  ServerOptions o = Options([](ResponseWriter& w, Request& r) {
    auto body = ReadAll(*r.body);
    w.WriteHeader(body ? 200 : 413);
  });
  o.body_limit = [](std::string_view, std::string_view) -> std::int64_t { return 1 << 20; };
  TestServer ts(std::move(o));
  // No Expect: the body comes unasked, and half of it stays unread.
  const auto r = RunCommand(
      "head -c 2097152 /dev/zero | curl -sk --tlsv1.3 --max-time 20 -H 'Expect:' "
      "--data-binary @- -D - -o /dev/null -w '%{http_code}' " +
      ts.url("https", "/avatar"));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("HTTP/1.1 413"));
  EXPECT_THAT(r.output, HasSubstr("Connection: close"));
  EXPECT_THAT(r.output, ::testing::EndsWith("413"));
}

// Shared bytes of a kept answer go out from the shared string itself: the
// server holds its reference until the connection has sent them, long
// after the handler let go of its own, whatever the handler wrote around
// them, and over many TLS records and partial socket writes.
// A TLS client whose receive buffer is kept small, so that most of a large
// answer waits in the server until the client reads it.
class SmallWindowClient {
 public:
  explicit SmallWindowClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 32 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    ::SSL_set_fd(ssl_.get(), fd_);
    connected_ = ::SSL_connect(ssl_.get()) == 1;
  }
  ~SmallWindowClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return ::SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
  }
  // Appends what arrives next to `buffer`; false at the end or a failure.
  bool ReadMore() {
    char chunk[16384];
    const int n = ::SSL_read(ssl_.get(), chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  std::string buffer;

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::unique_ptr<SSL_CTX, decltype(&::SSL_CTX_free)> ctx_{::SSL_CTX_new(::TLS_client_method()),
                                                           ::SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&::SSL_free)> ssl_{::SSL_new(ctx_.get()), ::SSL_free};
};

TEST_F(TLSServerTest, SendsSharedBytesWholeAndHoldsThemUntilSent) {
  // Larger than what the kernel buffers for the connection (the client's
  // receive buffer is kept small): most of it waits in the server.
  constexpr std::size_t kSize = 16 << 20;
  std::string pattern(kSize, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (char& c : pattern) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>('a' + x % 26);
  }
  struct Case {
    std::string path, before, after;
    std::size_t size = kSize;
  };
  const std::vector<Case> cases = {{"/whole", "", ""},
                                   {"/after-bytes", "[", ""},
                                   {"/before-bytes", "", "]"},
                                   {"/small", "", "", 1000}};

  struct Served {
    std::promise<void> handler_done, released;
  };
  sync::Mutex mu;
  std::shared_ptr<Served> served;
  TestServer ts(Options([&](ResponseWriter& w, Request& r) {
    std::shared_ptr<Served> now;
    {
      sync::MutexLock lock(mu);
      now = served;
    }
    const Case* c = nullptr;
    for (const Case& each : cases) {
      if (each.path == r.url.path) c = &each;
    }
    // On its release the string is overwritten first: bytes sent after it
    // would show.
    std::shared_ptr<const std::string> body(new std::string(pattern, 0, c->size),
                                            [now](const std::string* s) {
                                              auto* text = const_cast<std::string*>(s);
                                              std::fill(text->begin(), text->end(), 'X');
                                              delete s;
                                              now->released.set_value();
                                            });
    if (!c->before.empty()) errs::Discard(w.Write(c->before));
    errs::Discard(w.WriteShared(std::move(body)));
    if (!c->after.empty()) errs::Discard(w.Write(c->after));
    now->handler_done.set_value();
  }));

  SmallWindowClient client(ts.port());
  ASSERT_TRUE(client.connected());
  std::string& buffer = client.buffer;
  const auto read_more = [&] { return client.ReadMore(); };

  // Every case on the same connection, which the answers keep alive.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto now = std::make_shared<Served>();
    {
      sync::MutexLock lock(mu);
      served = now;
    }
    std::future<void> handler_done = now->handler_done.get_future();
    std::future<void> released = now->released.get_future();
    ASSERT_TRUE(client.Send("GET " + c.path + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    // A handler whose bytes grow past the buffer streams them, so it may
    // wait for the client.
    const bool whole = c.before.empty() && c.after.empty() && c.size == kSize;
    if (whole) {
      ASSERT_EQ(handler_done.wait_for(20s), std::future_status::ready);
    }
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) ASSERT_TRUE(read_more());
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);
    EXPECT_THAT(head, HasSubstr("HTTP/1.1 200"));
    const std::string expected = c.before + pattern.substr(0, c.size) + c.after;
    std::string body;
    if (head.find("Transfer-Encoding: chunked") == std::string::npos) {
      // Bytes written after the shared ones may start chunks; the others
      // are framed by their length.
      EXPECT_THAT(head, HasSubstr("Content-Length: " + std::to_string(expected.size())));
      if (whole) {
        // The answer is under way and most of it still in the server,
        // which must still hold the bytes.
        EXPECT_NE(released.wait_for(0s), std::future_status::ready);
      }
      while (buffer.size() < expected.size()) ASSERT_TRUE(read_more());
      body = buffer.substr(0, expected.size());
      buffer.erase(0, expected.size());
    } else {
      EXPECT_FALSE(c.after.empty()) << head;
      for (;;) {
        std::size_t line;
        while ((line = buffer.find("\r\n")) == std::string::npos) ASSERT_TRUE(read_more());
        const std::size_t size = std::stoul(buffer.substr(0, line), nullptr, 16);
        while (buffer.size() < line + 2 + size + 2) ASSERT_TRUE(read_more());
        body += buffer.substr(line + 2, size);
        buffer.erase(0, line + 2 + size + 2);
        if (size == 0) break;
      }
    }
    EXPECT_TRUE(body == expected) << "the body differs: " << body.size() << " bytes";
    EXPECT_EQ(handler_done.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(released.wait_for(20s), std::future_status::ready);
  }
}

TEST_F(TLSServerTest, AnswersOfSeveralRecordsArriveWholeAndInOrder) {
  // Pipelined, through a send buffer that takes a part of each at a time:
  // around one record, up to the largest answer sent behind its head, and
  // past it. Each body is its own pattern, so a part sent out of turn shows.
  const std::vector<std::size_t> sizes = {1 << 20, 40000, 16385, 64 * 1024, 70000, 16000, 10};
  const auto body_of = [](std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + size) % 26);
    return body;
  };
  TestServer ts(Options([&](ResponseWriter& w, Request& r) {
                  errs::Discard(w.WriteOwned(body_of(std::stoul(r.url.path.substr(1)))));
                }),
                /*send_buffer=*/8 * 1024);
  SmallWindowClient client(ts.port());
  ASSERT_TRUE(client.connected());
  std::string requests;
  for (const std::size_t size : sizes) {
    requests += "GET /" + std::to_string(size) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  }
  ASSERT_TRUE(client.Send(requests));
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::size_t head_end;
    while ((head_end = client.buffer.find("\r\n\r\n")) == std::string::npos) {
      ASSERT_TRUE(client.ReadMore());
    }
    EXPECT_THAT(client.buffer.substr(0, head_end),
                HasSubstr("Content-Length: " + std::to_string(size)));
    while (client.buffer.size() < head_end + 4 + size) ASSERT_TRUE(client.ReadMore());
    EXPECT_TRUE(client.buffer.compare(head_end + 4, size, body_of(size)) == 0)
        << "the body differs";
    client.buffer.erase(0, head_end + 4 + size);
  }
  EXPECT_EQ(client.buffer, "");
}

}  // namespace
}  // namespace kalvento::httpx
