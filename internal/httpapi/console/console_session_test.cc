/*
 * Sends requests through the whole console and checks who is let in, how a session starts, stays
 * alive and ends, how failed sign-ins are counted, and what the dispatcher and the constructors
 * refuse. The fixture starts with no set-up done, so a test that needs a session calls
 * CompleteDemo and then SignIn. Call sends the cookie held in cookie_ and Serve keeps what the
 * answer sets, which ties one request to the next. Timeouts are reached by advancing f_.clock, so
 * the order of clock steps and requests is part of each case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/httpapi/console/console_test_support.h"
#include "internal/httpapi/routes_test_support.h"

namespace kalvento::httpapi::console {
namespace {

using testing::CodeOf;

class ConsoleSessionTest : public testing::ConsoleTest {};

TEST_F(ConsoleSessionTest, ARequestWithARemoteAddressIsRefusedBeforeTheSessionCheck) {
  for (const char* remote : {"127.0.0.1:50000", "[::1]:50000", "192.0.2.7:51000"}) {
    SCOPED_TRACE(remote);
    httpx::Request r = fixtures::MakeRequest("GET", "/api/v1/server-management/state");
    r.remote_addr = remote;
    // Serve is used directly because Call clears remote_addr, which would turn this into an
    // in-process request. The state route needs no session, so the 403 can only come from the
    // address; loopback addresses are refused like any other.
    const fixtures::Served refused = Serve(r);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(CodeOf(refused), "authz.forbidden");
  }
  // Handed over in-process, the same request reaches the route.
  EXPECT_EQ(Call("GET", "/api/v1/server-management/state").status, 200);
  // Over the API's TLS listener on 127.0.0.1 every console path is refused,
  // whatever the session would say.
  fixtures::TLSServed tls(Console());
  // Fatal, because the requests below need a running listener.
  ASSERT_TRUE(tls.ok());
  for (const char* path : {"/api/v1/setup/state", "/api/v1/server-management/state",
                           "/api/v1/server-management/backup-access"}) {
    SCOPED_TRACE(path);
    const fixtures::Served over_loopback = tls.Do("GET", path, {}, std::nullopt);
    EXPECT_EQ(over_loopback.status, 403) << over_loopback.body;
    EXPECT_EQ(CodeOf(over_loopback), "authz.forbidden");
  }
}

TEST_F(ConsoleSessionTest, TheStatePagesFollowSetUpAndSignIn) {
  // The bodies are compared whole, trailing newline included, so a field added to this page or a
  // change in field order has to be made here as well.
  EXPECT_EQ(Call("GET", "/api/v1/setup/state").body,
            "{\"setupRequired\":true,\"serverAdministration\":true}\n");
  EXPECT_EQ(Call("GET", "/api/v1/server-management/state").body,
            "{\"setupRequired\":true,\"authenticated\":false}\n");
  // Sign-in waits for the set-up.
  fixtures::Served early =
      Call("POST", "/api/v1/server-management/login", R"({"username":"admin","password":"x"})");
  // The password is wrong too, yet the answer is 409 and not 401: the set-up state is looked at
  // before the credentials.
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(CodeOf(early), "setup.incomplete");

  CompleteDemo();
  // Finishing the set-up does not sign anyone in; authenticated stays false until SignIn.
  EXPECT_EQ(Call("GET", "/api/v1/server-management/state").body,
            "{\"setupRequired\":false,\"authenticated\":false}\n");
  SignIn();
  EXPECT_EQ(Call("GET", "/api/v1/server-management/state").body,
            R"({"setupRequired":false,"demo":true,"authenticated":true,"username":"admin",)"
            R"("pharmacyBinding":"bound","binding":{"tenant":"demo","name":"Demo-Apotheke",)"
            R"("accountOrigin":"https://accounts.demo.kalvento.invalid","language":"de"}})"
            "\n");
  // Searches the whole activity list for the administrator's entry, so the test depends neither on
  // its position nor on what else was recorded.
  bool noted = false;
  for (const auto& event : f_.activity->events()) {
    noted = noted || (event.user_id == "admin" && event.role == "server_admin");
  }
  EXPECT_TRUE(noted);
}

TEST_F(ConsoleSessionTest, TheCookieCarriesTheSessionAndSignOutClearsIt) {
  CompleteDemo();
  const fixtures::Served in =
      Call("POST", "/api/v1/server-management/login",
           R"({"username":"admin","password":")" + std::string(testing::kAdminPassword) + "\"}");
  ASSERT_EQ(in.status, 204) << in.body;
  // Serve has already copied the value from this same answer into cookie_, so the comparison is
  // really about the name and the attributes. Max-Age is 8 hours: 8 * 3600 = 28800 seconds.
  EXPECT_EQ(in.header.Get("Set-Cookie"),
            std::string(kCookieName) + "=" + cookie_ +
                "; Path=/api/v1/server-management; Max-Age=28800; HttpOnly; Secure; "
                "SameSite=Strict");
  const std::string first = cookie_;

  // A new sign-in ends the session the request carried.
  SignIn();
  ASSERT_NE(cookie_, first);
  const std::string second = cookie_;
  // Puts the earlier value back into the jar, as a client would that still holds the old cookie.
  // The 401 shows that the session was ended on the server and not merely replaced in the jar.
  cookie_ = first;
  EXPECT_EQ(Call("GET", "/api/v1/server-management/session-policy").status, 401);
  cookie_ = second;

  // Two console cookies count as none.
  const fixtures::Served doubled =
      Call("GET", "/api/v1/server-management/session-policy", std::nullopt,
           {{"Cookie", std::string(kCookieName) + "=" + second}});
  // Call appends the jar's cookie to the one passed in, so the request carries the live value
  // twice. Even two equal, valid copies are refused.
  EXPECT_EQ(doubled.status, 401);
  EXPECT_EQ(CodeOf(doubled), "auth.required");

  const fixtures::Served with_members =
      Call("POST", "/api/v1/server-management/logout", R"({"all":true})");
  // Sign-out takes no members. The refusal leaves the session in place, which the 204 of the next
  // sign-out proves.
  EXPECT_EQ(with_members.status, 400) << with_members.body;
  const fixtures::Served out = Call("POST", "/api/v1/server-management/logout");
  EXPECT_EQ(out.status, 204) << out.body;
  EXPECT_EQ(out.header.Get("Set-Cookie"),
            std::string(kCookieName) +
                "=; Path=/api/v1/server-management; Max-Age=0; HttpOnly; Secure; SameSite=Strict");
  // The clearing cookie has an empty value, so Serve has emptied the jar and Call would send no
  // cookie at all. Restoring the old value makes the 401 say something about the session itself.
  cookie_ = second;
  EXPECT_EQ(Call("POST", "/api/v1/server-management/logout").status, 401);
}

TEST_F(ConsoleSessionTest, PollingAndBackgroundRequestsNeverKeepASessionAlive) {
  CompleteDemo();
  SignIn();
  // Polled pages, and any request with the background header, are checked
  // but leave the idle mark where it is.
  for (int i = 0; i < 3; ++i) {
    f_.clock.Advance(std::chrono::minutes(4));
    EXPECT_NE(Call("GET", "/api/v1/server-management/state").body.find(R"("authenticated":true)"),
              std::string::npos);
    EXPECT_EQ(Call("GET", "/api/v1/server-management/session-policy", std::nullopt,
                   {{"X-Kalvento-Background", "1"}})
                  .status,
              200);
  }
  // 12 + 3 = 15 minutes since the sign-in reaches the idle limit. Had a request in the loop
  // renewed the session, only three minutes would have passed and the next call would answer 200.
  f_.clock.Advance(std::chrono::minutes(3));
  // This request has no background header and would normally renew the session, but the limit is
  // checked first and an idle session is not revived.
  const fixtures::Served idle = Call("GET", "/api/v1/server-management/session-policy");
  EXPECT_EQ(idle.status, 401);
  EXPECT_EQ(CodeOf(idle), "auth.session_idle_timeout");
  // An ended session reads as nobody signed in, not as a fault.
  const fixtures::Served state = Call("GET", "/api/v1/server-management/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_NE(state.body.find(R"("authenticated":false)"), std::string::npos) << state.body;
}

TEST_F(ConsoleSessionTest, AnExpiredCookieReadsAsSignedOut) {
  CompleteDemo();
  SignIn();
  // 28801 seconds, one more than the cookie's Max-Age. The jar ignores Max-Age and still sends the
  // cookie, so it is the server that has to treat the session as over.
  f_.clock.Advance(std::chrono::hours(8) + std::chrono::seconds(1));
  const fixtures::Served state = Call("GET", "/api/v1/server-management/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_NE(state.body.find(R"("authenticated":false)"), std::string::npos) << state.body;
}

TEST_F(ConsoleSessionTest, WrongPasswordsBlockTheSignInBucket) {
  CompleteDemo();
  const std::string wrong = R"({"username":"admin","password":"not the password"})";
  // A body that does not decode is no attempt.
  EXPECT_EQ(Call("POST", "/api/v1/server-management/login", R"({"user":"admin"})").status, 400);
  // Five failures are all answered 401; the block shows from the sixth attempt on. If the
  // undecodable body above had counted, the fifth round would already be answered 429.
  for (int i = 0; i < 5; ++i) {
    const fixtures::Served refused = Call("POST", "/api/v1/server-management/login", wrong);
    EXPECT_EQ(refused.status, 401) << i << refused.body;
    EXPECT_EQ(CodeOf(refused), "auth.invalid_credentials");
  }
  // The right password is used on purpose: once the bucket is blocked, the sign-in is refused
  // whatever the credentials are.
  const fixtures::Served blocked =
      Call("POST", "/api/v1/server-management/login",
           R"({"username":"admin","password":")" + std::string(testing::kAdminPassword) + "\"}");
  EXPECT_EQ(blocked.status, 429) << blocked.body;
  EXPECT_EQ(CodeOf(blocked), "auth.rate_limited");
  // std::stoi throws on a missing or non-numeric header, which fails the test as well.
  const int retry = std::stoi(blocked.header.Get("Retry-After"));
  EXPECT_GT(retry, 0);
  EXPECT_LE(retry, 900);
  // 15 minutes are 900 seconds, the longest wait accepted above, so the block has run out whatever
  // the header said.
  f_.clock.Advance(std::chrono::minutes(15));
  SignIn();
}

TEST_F(ConsoleSessionTest, ACorrectPasswordBeforeTheFifthFailureClearsTheCount) {
  CompleteDemo();
  const std::string wrong = R"({"username":"admin","password":"not the password"})";
  // The answers are not checked here; SignIn below fails if four failures were enough to block.
  for (int i = 0; i < 4; ++i) Call("POST", "/api/v1/server-management/login", wrong);
  SignIn();
  // Without the reset these would be failures five to eight, and the second round, the sixth
  // attempt in a row, would be answered 429 instead of 401.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Call("POST", "/api/v1/server-management/login", wrong).status, 401);
  }
}

// Answers the throttle's fault without a Retry-After of its own.
class RateLimitedBackups final : public ServerBackups {
 public:
  errs::Result<ServerBackup> Create(const ctx::Context&) override {
    return errs::Fail(apperr::New("auth.rate_limited"));
  }
  errs::Result<std::vector<ServerBackup>> List(const ctx::Context&) override { return {}; }
};

TEST_F(ConsoleSessionTest, TheDispatcherAndTheRetryAfterGuard) {
  // Has to be set before CompleteDemo, whose request builds the console from sources_.
  sources_.backups = std::make_shared<RateLimitedBackups>();
  CompleteDemo();
  SignIn();
  const fixtures::Served bare = Call("POST", "/api/v1/server-management/backups");
  EXPECT_EQ(bare.status, 429);
  // The fake's fault names no waiting time, so the 60 seconds are filled in on the way out.
  EXPECT_EQ(bare.header.Get("Retry-After"), "60");

  const fixtures::Served wrong_method = Call("DELETE", "/api/v1/server-management/session-policy");
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(CodeOf(wrong_method), "request.method_not_allowed");
  // HEAD is listed beside GET, and the methods come in alphabetical order.
  EXPECT_EQ(wrong_method.header.Get("Allow"), "GET, HEAD, PUT");
  const fixtures::Served unknown = Call("GET", "/api/v1/server-management/nothing-here");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(CodeOf(unknown), "resource.not_found");
  // The staff API is not the window's.
  EXPECT_EQ(Call("GET", "/api/v1/health").status, 404);
  // A path inside the web application gets the same page as the root, so reloading or opening such
  // a page directly works.
  for (const char* page : {"/", "/server/backups"}) {
    SCOPED_TRACE(page);
    const fixtures::Served web = Call("GET", page);
    EXPECT_EQ(web.status, 200);
    EXPECT_NE(web.body.find("<div id=\"app\">"), std::string::npos) << web.body;
  }
}

TEST_F(ConsoleSessionTest, ConstructionNamesWhatIsMissing) {
  // A complete set of parts. Each case below takes away or changes exactly one thing, so the
  // refusal can be put down to that one change.
  const Parts parts{.service = service_,
                    .sessions = sessions_,
                    .exporter = exporter_,
                    .pairing = pairing_,
                    .bound = records_};
  struct Case {
    std::string name;
    // Takes both arguments by reference because some dependencies travel in Parts and others in
    // Options.
    std::function<void(Parts&, Options&)> change;
    std::string refusal;
  };
  const std::string local = "httpapi: local server administration dependencies are required";
  const std::string pairing = "httpapi: server pairing dependencies are required";
  const Case cases[] = {
      {"not a server", [](Parts&, Options& o) { o.setup_server = false; }, local},
      {"served on a socket", [](Parts&, Options& o) { o.socketless_native = false; }, local},
      {"no web bundle", [](Parts&, Options& o) { o.web_fs = nullptr; }, local},
      {"no throttle", [](Parts&, Options& o) { o.login_throttle.reset(); }, local},
      {"no sessions", [](Parts& p, Options&) { p.sessions = nullptr; }, local},
      {"no exporter", [](Parts& p, Options&) { p.exporter = nullptr; }, pairing},
      {"no pairing", [](Parts& p, Options&) { p.pairing = nullptr; }, pairing},
      {"no bound repository", [](Parts& p, Options&) { p.bound = nullptr; }, pairing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case; what one case resets is present again in the next.
    Parts p = parts;
    Options o = f_.options;
    c.change(p, o);
    auto built = NewServerManagementWithPairing(p, {}, o);
    // Fatal, because error() is read next and only a failed result has one.
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().Message(), c.refusal);
  }
  // The service, sessions and records are all present here, so the message is about the null
  // fourth argument.
  auto recovery = NewServerRecoveryManagement(service_, sessions_, records_, nullptr, f_.options);
  ASSERT_FALSE(recovery);
  EXPECT_EQ(recovery.error().Message(), "httpapi: server recovery status is required");
}

}  // namespace
}  // namespace kalvento::httpapi::console
