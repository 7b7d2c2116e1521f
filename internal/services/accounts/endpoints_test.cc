// The account endpoints against the fake account service.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/sync/sync.h"
#include "internal/services/accounts/accounts_test_support.h"
#include "internal/services/accounts/client.h"

namespace kalvento::accounts {
namespace {

using namespace std::chrono_literals;
using accountstest::AccountService;
using accountstest::Scripted;
using fixtures::CodeOf;

// GoogleTest builds a new fixture object for each test, so request logs and scripted answers start
// fresh and indexes such as Requests(path)[0] can be relied on.
class Endpoints : public ::testing::Test {
 protected:
  // Bert is a copy of Anna with another email, id and code. He keeps her password, so the
  // second-factor test signs him in with fixtures::Anna().password and the code alone decides the
  // outcome.
  void SetUp() override {
    accountstest::FakeUser anna = fixtures::Anna();
    service_.AddUser(anna);
    accountstest::FakeUser bert = fixtures::Anna();
    bert.email = "bert@example.org";
    bert.id = "u-bert";
    bert.code = "246810";
    service_.AddUser(bert);
  }
  // Clients made here share the fixture's service and wait recorder, so one test can call this
  // repeatedly and still count requests and waits across all its clients.
  Client NewClient() { return fixtures::ClientFor(service_, waits_); }
  // Scripted answers are used up one per request, in the order they were added. Once none is left
  // for a path, the fake service answers by itself, which BadGatewayIsRetried relies on.
  void Script(std::string_view path, Scripted s) {
    service_.server().Script(std::string(path), std::move(s));
  }

  AccountService service_;
  fixtures::Waits waits_;
};

TEST_F(Endpoints, SignIn) {
  const accountstest::FakeUser anna = fixtures::Anna();
  auto r = NewClient().Authenticate(ctx::Background(),
                                    {anna.email, ossl::SecretBytes(anna.password), {}});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->account.user_id, "u-anna");
  EXPECT_EQ(r->account.pharmacy_id, "apotheke-nord");
  EXPECT_EQ(r->account.kind, "pharmacyUser");
  EXPECT_FALSE(r->account.IsStaff());
  EXPECT_EQ(r->session_version, 1u);
  EXPECT_EQ(r->profile.user.display_name, "Anna Beispiel");
  EXPECT_EQ(r->profile.pharmacy.name, "Apotheke apotheke-nord");
  EXPECT_FALSE(r->profile_credential.IsZero());
  EXPECT_FALSE(r->sync_credential.IsZero());
  // Subject takes the pharmacy id first and the user id second. Both are strings, so swapping them
  // would still compile.
  EXPECT_EQ(r->account.Subject(), (Subject{"apotheke-nord", "u-anna"}));
  const auto sent = service_.server().Requests(kLoginPath);
  ASSERT_EQ(sent.size(), 1u);
  // Anna signs in without a code, and the member must then be left out of the JSON altogether, not
  // sent as an empty string.
  EXPECT_EQ(sent[0].body.find("\"code\""), std::string::npos);
  EXPECT_EQ(sent[0].header.Get("X-Kalvento-Account-MAC"), "");
}

// Bert signs in with no code, a wrong code and the right one. The order matters because the last
// check reads the third recorded request.
TEST_F(Endpoints, SecondFactor) {
  auto missing = NewClient().Authenticate(
      ctx::Background(), {"bert@example.org", ossl::SecretBytes(fixtures::Anna().password), {}});
  ASSERT_FALSE(missing.has_value());
  auto refusal = FindAccountFault(missing.error());
  // This must be an ASSERT, since the next line dereferences the pointer and the lookup yields
  // null when the chain holds no AccountFault.
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->Code(), "auth.second_factor_required");

  auto wrong = NewClient().Authenticate(
      ctx::Background(),
      {"bert@example.org", ossl::SecretBytes(fixtures::Anna().password), ossl::SecretBytes("1")});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(FindAccountFault(wrong.error())->Code(), "auth.second_factor_invalid");

  auto ok = NewClient().Authenticate(
      ctx::Background(), {"bert@example.org", ossl::SecretBytes(fixtures::Anna().password),
                          ossl::SecretBytes("246810")});
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_TRUE(ok->account.second_factor_required);
  EXPECT_TRUE(ok->account.second_factor_enrolled);
  const auto sent = service_.server().Requests(kLoginPath);
  // Three sign-ins make exactly three requests, so neither second-factor refusal was retried and
  // sent[2] is the accepted one.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].body.find(R"("code":"246810")"), std::string::npos);
}

TEST_F(Endpoints, SignInAnswers) {
  // This tail closes the outer object, so a row that appends it closes just its principal object.
  // The padded username checks trimming: "  anna  " must come out as "anna".
  const std::string rest = R"(,"sessionVersion":3,"username":"  anna  "})";
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // "" accepted, else the failure text
  };
  // A missing pharmacy is accepted for staff but not for a pharmacy user. A missing session
  // version and an explicit 0 give the same failure, so 0 can never be a valid version.
  const Case cases[] = {
      {"no id", R"({"principal":{"kind":"pharmacyUser","id":"","pharmacyId":"p"})" + rest,
       "accounts: accountservice.response_invalid: the sign-in answer names nobody"},
      {"staff without pharmacy", R"({"principal":{"kind":"staff","id":" s1 "})" + rest, ""},
      {"user without pharmacy", R"({"principal":{"kind":"pharmacyUser","id":"u1"})" + rest,
       "accounts: accountservice.response_invalid: the sign-in answer names no pharmacy"},
      {"no session version", R"({"principal":{"kind":"staff","id":"s1"}})",
       "accounts: accountservice.response_invalid: the sign-in answer carries no session version"},
      {"zero session version", R"({"principal":{"kind":"staff","id":"s1"},"sessionVersion":0})",
       "accounts: accountservice.response_invalid: the sign-in answer carries no session version"},
      {"not JSON", "<html>",
       "accounts: accountservice.response_invalid: the sign-in answer is not readable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One scripted answer is added and one sign-in uses it, so no row sees the answer of the row
    // before.
    Script(kLoginPath, Scripted::Json(200, c.body));
    auto r =
        NewClient().Authenticate(ctx::Background(), {"a@example.org", ossl::SecretBytes("pw"), {}});
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_TRUE(r->account.IsStaff());
      // Unlike the username, the id keeps its blanks: " s1 " is not blank as a whole, so it is
      // accepted and passed on unchanged.
      EXPECT_EQ(r->account.user_id, " s1 ");
      EXPECT_EQ(r->account.username, "anna");
      EXPECT_EQ(r->session_version, 3u);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST_F(Endpoints, Refusals) {
  struct Case {
    const char* name;
    Scripted answer;
    std::string code;
    int status;
    std::chrono::seconds retry_after;
  };
  // Builds on the plain 429 answer so that these rows differ in nothing but the Retry-After value.
  auto with_retry = [](std::string value) {
    Scripted s = Scripted::Error(429, "auth.rate_limited");
    s.headers.emplace_back("Retry-After", std::move(value));
    return s;
  };
  // An answer without a usable code, be it HTML or an empty code, falls back to "auth.refused" and
  // keeps its HTTP status. For Retry-After, " 30 " is trimmed and gives 30s, while a negative
  // number or an HTTP date gives 0s and not an error.
  const Case cases[] = {
      {"401", Scripted::Error(401, "auth.invalid_credentials"), "auth.invalid_credentials", 401,
       0s},
      {"403 HTML", Scripted::Html(403), "auth.refused", 403, 0s},
      {"empty code", Scripted::Error(403, ""), "auth.refused", 403, 0s},
      {"429 after 30", with_retry(" 30 "), "auth.rate_limited", 429, 30s},
      {"429 after 0", with_retry("0"), "auth.rate_limited", 429, 0s},
      {"429 negative", with_retry("-5"), "auth.rate_limited", 429, 0s},
      {"429 date", with_retry("Wed, 21 Oct 2015 07:28:00 GMT"), "auth.rate_limited", 429, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A service of its own for each row, in place of the fixture's, keeps the request count at the
    // end of the loop body to this row alone.
    AccountService service;
    fixtures::Waits waits;
    service.server().Script(std::string(kLoginPath), c.answer);
    auto r = fixtures::ClientFor(service, waits)
                 .Authenticate(ctx::Background(), {"a@example.org", ossl::SecretBytes("pw"), {}});
    ASSERT_FALSE(r.has_value());
    auto refusal = FindAccountFault(r.error());
    ASSERT_NE(refusal, nullptr) << r.error().Message();
    EXPECT_EQ(refusal->Code(), c.code);
    EXPECT_EQ(refusal->Status(), c.status);
    EXPECT_EQ(refusal->RetryAfter(), c.retry_after);
    EXPECT_EQ(r.error().Message(), "accounts: the account service refused the sign-in: " + c.code);
    // One request shows that a refusal goes straight back to the caller. That holds for a 429 with
    // a Retry-After as well: the client reports the delay and does not wait for it.
    EXPECT_EQ(service.server().Requests(kLoginPath).size(), 1u);
  }
}

TEST_F(Endpoints, BadGatewayIsRetried) {
  // Three answers cover all the attempts the client makes. With fewer, the last attempt would
  // reach the fake's own handler instead of a 502.
  for (int i = 0; i < 3; ++i) Script(kLoginPath, Scripted::Html(502));
  auto r =
      NewClient().Authenticate(ctx::Background(), {"a@example.org", ossl::SecretBytes("pw"), {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(CodeOf(r.error()), kCodeUnreachable);
  EXPECT_EQ(service_.server().Requests(kLoginPath).size(), 3u);
  // Three attempts have two gaps between them, and the wait doubles from 250ms to 500ms. There is
  // no wait after the last attempt, as nothing follows it.
  EXPECT_EQ(waits_.Taken(), (std::vector<std::chrono::nanoseconds>{250ms, 500ms}));

  // A single 502 this time: the first attempt uses it up, and the second reaches the fake service,
  // which knows Anna and lets her in.
  Script(kLoginPath, Scripted::Html(502));
  const accountstest::FakeUser anna = fixtures::Anna();
  auto second = NewClient().Authenticate(ctx::Background(),
                                         {anna.email, ossl::SecretBytes(anna.password), {}});
  EXPECT_TRUE(second.has_value());
}

TEST_F(Endpoints, NoFailureTextHoldsThePassword) {
  const std::string password = "Sup3r-Secret-Passw0rd";
  std::vector<errs::Error> failures;
  failures.push_back(
      NewClient()
          .Authenticate(ctx::Background(),
                        {"a@example.org", ossl::SecretBytes(password), ossl::SecretBytes("999")})
          .error());
  failures.push_back(NewClient()
                         .ChangePassword(ctx::Background(),
                                         {"apotheke-nord", "u-anna", ossl::SecretBytes(password),
                                          ossl::SecretBytes(password + "2")})
                         .error());
  // No service at all: the transport's own text is not passed on.
  Config config = fixtures::ConfigFor(service_, waits_);
  // Replaces the fixture's address with a loopback port where no service is expected, so the
  // failure arises in the transport and not in an answer.
  config.base_url = "https://127.0.0.1:1";
  auto unreachable =
      Client::New(config)->Authenticate(ctx::Background(), {"a", ossl::SecretBytes(password), {}});
  failures.push_back(unreachable.error());
  for (const errs::Error& err : failures) {
    // The new password sent above is this one with "2" appended, so searching for the shorter
    // string finds a leak of either.
    EXPECT_EQ(err.Message().find(password), std::string::npos) << err.Message();
  }
  EXPECT_EQ(unreachable.error().Message(),
            "accounts: accountservice.unreachable: the account service did not answer");
}

// One port for both schemes, as a machine on the path could offer it: a TLS
// connection is passed through to the fake account service, anything else
// is kept as plain text and answered with an empty success.
class SharedPort {
 public:
  // The port in addr is left at zero, so the kernel picks a free one and getsockname reads it
  // back. The acceptor thread starts last because it uses listener_, which must be ready by then.
  explicit SharedPort(int tls_port) : tls_port_(tls_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The chain stops at the first failure, so bind, listen and getsockname run in this order and
    // never on a descriptor that could not be opened.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw errs::Panic("shared port: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::jthread([this](std::stop_token stop) { Accept(stop); });
  }
  // The acceptor is stopped and joined first. After that nobody adds to connections_ or polls the
  // listener, so the socket can be closed and the list emptied.
  ~SharedPort() {
    acceptor_.request_stop();
    acceptor_.join();
    ::close(listener_);
    std::vector<std::jthread> connections;
    {
      sync::MutexLock lock(mu_);
      // The threads are moved out under the lock but joined after it is released. A connection
      // thread may still need mu_ in KeepPlain to store its text, and joining it with the lock
      // held would deadlock.
      connections.swap(connections_);
    }
    connections.clear();  // each stops and joins
  }

  int Port() const { return port_; }
  // Returns a copy taken under the lock, as connection threads may still be appending.
  std::string Plain() const {
    sync::MutexLock lock(mu_);
    return plain_;
  }

 private:
  // Waits in slices of 50 ms, so a stop request is noticed about that soon even on a silent
  // socket. False means that a stop was requested. True can also mean a hang-up or an error, which
  // the following read or accept then reports.
  static bool Readable(int fd, std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void Accept(std::stop_token stop) {
    while (Readable(listener_, stop)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      sync::MutexLock lock(mu_);
      // The thread captures fd by value and owns it from here on: Serve closes it on every path.
      // The lock is needed because the destructor and this thread both change connections_.
      connections_.emplace_back([this, fd](std::stop_token s) { Serve(fd, s); });
    }
  }

  void Serve(int fd, std::stop_token stop) {
    char first = 0;
    // MSG_PEEK leaves the byte in the socket, so Relay or KeepPlain still reads the stream from
    // its very start. Consuming it here would break the TLS handshake or cut off the request's
    // first letter.
    if (Readable(fd, stop) && ::recv(fd, &first, 1, MSG_PEEK) == 1) {
      // A TLS connection opens with a handshake record, whose first byte is 0x16, whereas a plain
      // HTTP request starts with a letter of its method.
      if (first == 0x16) {
        Relay(fd, stop);
      } else {
        KeepPlain(fd, stop);
      }
    }
    ::close(fd);
  }

  void Relay(int fd, std::stop_token& stop) {
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(tls_port_));
    if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      char buf[16384];
      while (!stop.stop_requested()) {
        pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
        // A time-out just goes round again, which is where the stop token is checked.
        if (::poll(p, 2, 50) <= 0) continue;
        // Each turn moves data in one direction. If both sides are ready, the client goes first,
        // and poll reports the other side again on the next turn because its data is still unread.
        const int from = (p[0].revents != 0) ? fd : up;
        const int to = from == fd ? up : fd;
        const ssize_t n = ::read(from, buf, sizeof buf);
        // End of stream, a read error or a short write ends the relay for both directions, and the
        // caller then closes the client's socket.
        if (n <= 0 || ::write(to, buf, static_cast<std::size_t>(n)) != n) break;
      }
    }
    ::close(up);
  }

  // Reads until the head and a body of its Content-Length have arrived.
  void KeepPlain(int fd, std::stop_token& stop) {
    std::string got;
    char buf[4096];
    while (Readable(fd, stop)) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      // The search covers everything received so far, so a blank line split over two reads is
      // still found.
      const std::size_t end = got.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const std::size_t at = got.find("Content-Length: ");
      // A match beyond the end of the head belongs to the body and counts as no length. The 16
      // skips "Content-Length: " itself, and stoul stops at the line break after the digits. With
      // a head ending at position 100 and a length of 5, reading stops at 109 bytes: 100 + 4 + 5.
      const std::size_t length =
          at == std::string::npos || at > end ? 0 : std::stoul(got.substr(at + 16));
      if (got.size() >= end + 4 + length) break;
    }
    {
      sync::MutexLock lock(mu_);
      // The text is stored however the loop ended, so a request that breaks off halfway still
      // shows up in Plain().
      plain_ += got;
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
        "Connection: close\r\n\r\n{}";
    // The result is ignored because the test judges the stored text, and a client that has gone
    // away changes nothing about that.
    [[maybe_unused]] const ssize_t n = ::write(fd, answer.data(), answer.size());
  }

  int tls_port_;
  int listener_ = -1;
  int port_ = 0;
  // Mutable so that the const Plain() can lock it.
  mutable sync::Mutex mu_;
  std::string plain_ KV_GUARDED_BY(mu_);
  std::vector<std::jthread> connections_ KV_GUARDED_BY(mu_);
  std::jthread acceptor_;
};

// A redirect from the https origin to plain http on the same host and port
// is refused: neither the password nor the signed directory request is
// sent in clear, and no plain answer is read.
TEST_F(Endpoints, RedirectToPlainHTTPOnTheSameHostAndPort) {
  service_.SetDirectory("apotheke-nord", {});
  SharedPort port(service_.server().Port());
  const std::string host = "127.0.0.1:" + std::to_string(port.Port());
  Config config = fixtures::ConfigFor(service_, waits_);
  config.base_url = "https://" + host;
  // With a single attempt, each scripted redirect meets exactly one request. A retry would reach
  // the fake's own handler, succeed and hide the refusal.
  config.attempts = 1;
  // The client under test must be the real one, as its redirect rule is what is being tested. It
  // trusts the fake service's own CA, since the relay passes the TLS bytes through unchanged.
  config.http = NewHTTPClient(5s, *httpx::CertPool::FromPEM(service_.server().CAPEM()));
  const Client client = *Client::New(config);
  const accountstest::FakeUser anna = fixtures::Anna();

  // The shared port reaches the service over TLS.
  ASSERT_TRUE(
      client.Authenticate(ctx::Background(), {anna.email, ossl::SecretBytes(anna.password), {}})
          .has_value());

  // These two statuses repeat the method and the body, so following one of them would send the
  // password itself to the plain port.
  for (const int status : {307, 308}) {
    SCOPED_TRACE(status);
    // The host and port equal those of base_url, which leaves the scheme as the one difference the
    // client can refuse on.
    Script(kLoginPath, Scripted::Redirect(status, "http://" + host + std::string(kLoginPath)));
    auto login =
        client.Authenticate(ctx::Background(), {anna.email, ossl::SecretBytes(anna.password), {}});
    EXPECT_FALSE(login.has_value());
    Script(kDirectoryPath,
           Scripted::Redirect(status, "http://" + host + std::string(kDirectoryPath)));
    auto directory = client.Directory(ctx::Background(), {"apotheke-nord", "u-anna"});
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(CodeOf(directory.error()), kCodeUnreachable);
    // The code says that the service was unreachable, while the sentinel further down the chain
    // shows that the redirect rule was the reason.
    EXPECT_TRUE(errs::Is(directory.error(), kErrForeignHost)) << directory.error().Message();
  }
  // KeepPlain stores the text before it answers, so a redirect that had been followed to
  // completion would already be visible here.
  EXPECT_EQ(port.Plain(), "");
}

TEST_F(Endpoints, ReauthenticateAndPassword) {
  const accountstest::FakeUser anna = fixtures::Anna();
  auto identity = NewClient().Reauthenticate(
      ctx::Background(), {"apotheke-nord", "u-anna", ossl::SecretBytes(anna.password)});
  ASSERT_TRUE(identity.has_value()) << identity.error().Message();
  EXPECT_EQ(identity->display_name, "Anna Beispiel");
  EXPECT_TRUE(identity->active);

  // The principal is complete, but a display name of blanks counts as naming nobody, so the answer
  // is rejected before its active flag matters.
  Script(kReauthenticatePath,
         Scripted::Json(200, R"({"principal":{"id":"u1","pharmacyId":"p"},"displayName":"  ",)"
                             R"("active":false})"));
  auto blank = NewClient().Reauthenticate(ctx::Background(), {"p", "u1", ossl::SecretBytes("pw")});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().Message(),
            "accounts: accountservice.response_invalid: the re-authentication answer names nobody");

  // The same answer with a real name is a success. An inactive user is reported through the flag
  // and not as a failure, so callers have to check it.
  Script(kReauthenticatePath,
         Scripted::Json(200, R"({"principal":{"id":"u1","pharmacyId":"p"},"displayName":"B",)"
                             R"("active":false})"));
  auto inactive =
      NewClient().Reauthenticate(ctx::Background(), {"p", "u1", ossl::SecretBytes("pw")});
  ASSERT_TRUE(inactive.has_value());
  EXPECT_FALSE(inactive->active);

  auto changed = NewClient().ChangePassword(
      ctx::Background(), {"apotheke-nord", "u-anna", ossl::SecretBytes(anna.password),
                          ossl::SecretBytes("a-new-password")});
  EXPECT_TRUE(changed.has_value()) << changed.error().Message();
  // Signing in with the new password shows that the service really stored it, beyond having
  // answered the change with a success.
  auto again = NewClient().Authenticate(ctx::Background(),
                                        {anna.email, ossl::SecretBytes("a-new-password"), {}});
  EXPECT_TRUE(again.has_value());
}

TEST_F(Endpoints, ChangeProfile) {
  const profileauth::Credential credential =
      profileauth::New(service_.IssueProfileToken(fixtures::Anna()));
  auto user = NewClient().ChangeProfile(ctx::Background(), credential, {"Anna B."});
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ(user->display_name, "Anna B.");
  EXPECT_EQ(service_.DisplayName("u-anna"), "Anna B.");
  // The prefix is 12 characters long: 6 for "Bearer", 1 for the space and 5 for "KVP1.". The rest
  // is the token and is not compared.
  EXPECT_EQ(service_.server().Requests(kProfilePath)[0].header.Get("Authorization").substr(0, 12),
            "Bearer KVP1.");

  const std::string name128(128, 'n');
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // "" accepted
  };
  // The name limit is 128 bytes, and the second row goes over it by one "n". In the raw string \t
  // stays a JSON escape and becomes a control character once decoded. Unknown members and data
  // after the object are refused as well, so the answer must have exactly the expected shape.
  const Case cases[] = {
      {"128 bytes", R"({"displayName":")" + name128 + R"(","role":"admin"})", ""},
      {"129 bytes", R"({"displayName":")" + name128 + R"(n","role":"admin"})",
       "the profile answer names no usable user"},
      {"tab", R"({"displayName":"a\tb","role":"admin"})",
       "the profile answer names no usable user"},
      {"empty role", R"({"displayName":"Anna","role":""})",
       "the profile answer names no usable user"},
      {"extra member", R"({"displayName":"Anna","role":"admin","x":1})",
       "the profile answer is not readable"},
      {"second object", R"({"displayName":"Anna","role":"admin"} {})",
       "the profile answer carries trailing data"},
      {"empty body", "", "the profile answer is not readable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(kProfilePath, Scripted::Json(200, c.body));
    auto r = NewClient().ChangeProfile(ctx::Background(), credential, {"Anna"});
    if (c.want.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "accounts: accountservice.response_invalid: " + c.want);
  }

  // The count is taken right before the call because the calls above have already sent profile
  // requests. It must not change: an empty credential has to fail before anything goes out.
  const std::size_t before = service_.server().Requests(kProfilePath).size();
  auto missing = NewClient().ChangeProfile(ctx::Background(), profileauth::Credential(), {"A"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(CodeOf(missing.error()), kCodeResponseInvalid);
  EXPECT_TRUE(errs::Is(missing.error(), profileauth::kErrCredentialMissing));
  EXPECT_EQ(service_.server().Requests(kProfilePath).size(), before);
}

}  // namespace
}  // namespace kalvento::accounts
