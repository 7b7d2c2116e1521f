// Sign-in, session view, logout, password change and the accounts screen
// against the real sign-in service and the fake account service, with the
// roster and staff records on PostgreSQL.

#include "internal/httpapi/auth/auth_routes.h"

#include <chrono>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/mount.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/kernel/auth/activity.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/repository/stations/repository.h"
#include "internal/services/accounts/client.h"
#include "internal/services/server/sessionpolicy/store.h"
#include "internal/services/setup/config.h"

namespace kalvento::httpapi::auth {
namespace {

using fixtures::CodeIn;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Mounts the device-session view of device `device_id` at
// /api/v1/auth/device-session, as a device's own server does.
void MountDeviceSessionView(Options& options, std::string device_id) {
  // The device id goes into the options before AuthDepsOf gathers them on the next statement. The
  // capture is filled when this function is called, not when the routes are registered, so a test
  // sets the services its device view needs before calling it.
  options.activity_device_id = std::move(device_id);
  options.extra_routes =
      [o = std::make_shared<const AuthDeps>(AuthDepsOf(options))](chain::APIMux& mux) {
        const httpx::Handler view = HandleSession(o);
        mux.Handle("GET /api/v1/auth/device-session",
                   [view](httpx::ResponseWriter& w, httpx::Request& r) {
                     // HandleSession serves both views and tells them apart by this mark in the
                     // request's context, so it has to be set before the view runs; without it the
                     // answer would carry no device_id.
                     r.context = WithDeviceSessionRequest(r.context);
                     view(w, r);
                   });
      };
}

// Signs members of the pharmacy nord_ in and out through the real routes. Tests that change an
// option after the first request call Rebuild before the next one.
class AuthRoutesTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    // A skip or a fatal failure inside the base SetUp returns from that function alone, so this
    // one would run on and use fixture members that were not set up.
    if (IsSkipped() || HasFatalFailure()) return;
    CompleteFor(nord_);
  }

  // Ids in the order the roster returns them, which the tests compare as it stands. It is not the
  // order of the ids: the refresh test expects u-anna before d-1.
  std::vector<std::string> RosterIDs() {
    std::vector<std::string> ids;
    const auto roster = settings_->Roster(ctx_, nord_);
    for (const auto& e : roster.value()) ids.push_back(e.id);
    return ids;
  }
};

// A first sign-in has three effects checked here: the answer with its cookie, a roster record of
// the account, and one entry in the account sessions.
TEST_F(AuthRoutesTest, LoginIssuesTheSessionAndItsView) {
  const fixtures::Served s = Login(signin::fixtures::Anna());
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"({"user":{"id":"u-anna","displayName":"Anna Beispiel",)"
                                R"("avatarUrl":"/api/v1/account/avatar","role":)"));
  EXPECT_THAT(s.body, HasSubstr(R"("pharmacy":{"id":"apotheke-nord",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("language":"de"})"));
  // The 900 seconds are the 15 minutes of idle time that the clock steps in the later tests are
  // measured against.
  EXPECT_THAT(s.body, HasSubstr(R"("session":{"expiresAt":"2026-04-01T09:00:00Z",)"
                                R"("idleTimeoutSeconds":900,"sessionVersion":)"));
  // The closing braces right after the hostname are part of the check: a label or a device_id
  // would stand between them and make the match fail.
  EXPECT_THAT(s.body, HasSubstr(R"("workstation":{"id":"","hostname":"tresen-1"}})"));
  EXPECT_THAT(s.body, Not(HasSubstr("device_id")));
  const std::string cookie = s.header.Get("Set-Cookie");
  EXPECT_TRUE(cookie.starts_with("kalvento_session=kv1.")) << cookie;
  // The cookie's Max-Age of 2592000 seconds is 30 days (30 × 86400), far longer than the idle
  // window, so a browser may still send a cookie whose session the server has already ended.
  EXPECT_THAT(cookie, HasSubstr("; Path=/; Max-Age=2592000; HttpOnly; Secure; SameSite=Lax"));
  EXPECT_EQ(RosterIDs(), std::vector<std::string>{"u-anna"});
  EXPECT_EQ(sessions_->Len(), 1u);

  const fixtures::Served view = Call("GET", "/api/v1/auth/session");
  EXPECT_EQ(view.status, 200) << view.body;
  EXPECT_THAT(view.body, HasSubstr(R"("displayName":"Anna Beispiel")"));
}

// What counts here: one missing second factor and four wrong passwords make five, and the sixth
// login is refused although its password is right. The failures of two accounts add up, so the
// limit is not a count per account.
TEST_F(AuthRoutesTest, FiveCountedFailuresBlockTheSixthLogin) {
  // This user's password is right but a code is asked for as well, so signing in ends in
  // auth.second_factor_required, the first of the five counted failures.
  accounts::accountstest::FakeUser second = signin::fixtures::UserOf("u-code", "apotheke-nord");
  second.code = "123456";
  fake_.AddUser(second);
  // The service being unreachable, and a body with an unknown member, do not
  // count.
  // Its retries follow at once: their back-off is not what this test is about.
  const signin::ClientFactory factory = Factory([](accounts::Config& config) {
    config.sleep = [](const ctx::Context&, std::chrono::nanoseconds) -> errs::Result<void> {
      return {};
    };
  });
  // Each client the service asks for gets its link pointed at a loopback port where no account
  // service answers. The link is taken by value, so the address in the set-up record stays as it
  // is.
  f_.options.sign_in = signin::New(*repo_, [factory](setup::AccountLink link) {
    link.base_url = "https://127.0.0.1:9/";
    return factory(link);
  });
  // Five rounds send ten requests. If both kinds counted, the limit would be reached in the third
  // round and the codes expected here would give way to a 429.
  for (int i = 0; i < 5; ++i) {
    const fixtures::Served s = Login(signin::fixtures::Anna());
    EXPECT_EQ(CodeIn(s.body), "accountservice.unreachable") << s.body;
    const fixtures::Served odd = Call("POST", "/api/v1/auth/login", R"({"email":"a","extra":1})");
    EXPECT_EQ(odd.status, 400) << odd.body;
  }
  f_.options.sign_in = service_;
  Rebuild();
  EXPECT_EQ(CodeIn(Login(second).body), "auth.second_factor_required");
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(CodeIn(Login(signin::fixtures::Anna(), "wrong").body), "auth.invalid_credentials");
  }
  cookie_.clear();
  // Login sends Anna's own password when none is given, so the 429 can come from the throttle
  // alone. It sets no cookie and asks for a wait of 900 seconds.
  const fixtures::Served blocked = Login(signin::fixtures::Anna());
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.header.Get("Retry-After"), "900");
  EXPECT_THAT(blocked.header.Values("Set-Cookie"), IsEmpty());
}

// The account service accepts this user, yet the pharmacy id it reports is one the server
// reserves. The refusal has to come before anything is issued or kept: no cookie, no account
// entry.
TEST_F(AuthRoutesTest, AReservedPharmacyIDCannotSignIn) {
  fake_.AddUser(signin::fixtures::UserOf("u-admin", "admin"));
  const fixtures::Served s = Login(signin::fixtures::UserOf("u-admin", "admin"));
  EXPECT_EQ(s.status, 403) << s.body;
  EXPECT_EQ(CodeIn(s.body), "tenant.reserved");
  EXPECT_THAT(s.body, HasSubstr(R"("pharmacy":"admin")"));
  EXPECT_THAT(s.header.Values("Set-Cookie"), IsEmpty());
  EXPECT_EQ(sessions_->Len(), 0u);
}

// A lost entry ends the session; the answer says when a restart of the
// server lost it (the session was signed in before the entries were kept).
TEST_F(AuthRoutesTest, ALostAccountEntryEndsTheSession) {
  struct Case {
    const char* name;
    bool restart;
  } cases[] = {{"a restart forgets every entry", true}, {"an entry forgotten", false}};
  // Both cases share one store and clock. With the fixture's store begun by time T, the first case
  // signs in at T+1 and starts a new store at T+2, so the session is older than the store and the
  // reason is serverRestart. The second signs in at T+3, after that store began, so its lost entry
  // carries no reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cookie_.clear();
    // Signed in a while after the entries began to be kept.
    f_.clock.Advance(std::chrono::seconds(1));
    ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
    if (c.restart) {
      // Without this step the new store would begin at the very moment of the sign-in, and the
      // session would not be older than the store.
      f_.clock.Advance(std::chrono::seconds(1));
      sessions_ = std::make_shared<signin::MemoryAccountSessions>(f_.clock.Func());
      f_.options.account_sessions = sessions_;
      Rebuild();
    } else {
      // Entries are filed under the activity key derived from the token, not under the token
      // itself.
      sessions_->Forget(kalvento::auth::ActivityKey(cookie_));
    }
    // The answer to the next request deletes the cookie, so the token is copied first in order to
    // send it once more.
    const std::string token = cookie_;
    const fixtures::Served ended = Call("GET", "/api/v1/auth/session");
    EXPECT_EQ(ended.status, 401);
    EXPECT_EQ(CodeIn(ended.body), "auth.session_invalidated");
    // One comparison serves both cases: the reason must be present after a restart and absent
    // otherwise.
    EXPECT_EQ(ended.body.find(R"("reason":"serverRestart")") != std::string::npos, c.restart)
        << ended.body;
    EXPECT_EQ(ended.header.Get("X-Kalvento-Session-Ended"), "1");
    EXPECT_THAT(ended.header.Get("Set-Cookie"), HasSubstr("Max-Age=0"));
    cookie_ = token;
    // The invalidation is reported once. The same token sent again is refused as idle, the code
    // that logout and a password change also leave behind.
    EXPECT_EQ(CodeIn(Call("GET", "/api/v1/auth/session").body), "auth.session_idle_timeout");
  }
}

// The token is issued with version 2 while the entry kept for it says 1. Signature and expiry are
// in order, so the difference in versions is what ends the session, and the entry goes with it.
TEST_F(AuthRoutesTest, AChangedSessionVersionEndsTheSession) {
  cookie_ = *f_.signer.Issue(kalvento::auth::Identity{.subject = "u-anna",
                                                      .scope = authz::Scope::kTenant,
                                                      .tenant = nord_,
                                                      .role = authz::Role::kAdmin,
                                                      .version = 2});
  signin::Result kept;
  kept.account.user_id = "u-anna";
  kept.account.pharmacy_id = "apotheke-nord";
  kept.session_version = 1;
  // The entry is filed under this token's key and given the token's own expiry, so it is found and
  // has not run out when the versions are compared.
  sessions_->Adopt(kalvento::auth::ActivityKey(cookie_), kept,
                   f_.signer.Verify(cookie_).value().expires_at);
  const fixtures::Served s = Call("GET", "/api/v1/auth/session");
  EXPECT_EQ(s.status, 401);
  EXPECT_EQ(CodeIn(s.body), "auth.session_invalidated");
  EXPECT_EQ(sessions_->Len(), 0u);
  // A browser replaces a cookie that has the same name and path, so the deletion repeats both,
  // with an empty value and Max-Age=0.
  EXPECT_THAT(s.header.Get("Set-Cookie"), HasSubstr("kalvento_session=; Path=/; Max-Age=0"));
}

TEST_F(AuthRoutesTest, LogoutEndsTheSession) {
  ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  const std::string token = cookie_;
  const fixtures::Served out = Call("POST", "/api/v1/auth/logout");
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(sessions_->Len(), 0u);
  // The signed token has not reached its expiry, so sending it again shows that logout ended the
  // session on the server and did not merely take the cookie back.
  cookie_ = token;
  EXPECT_EQ(CodeIn(Call("GET", "/api/v1/accounts").body), "auth.session_idle_timeout");
}

TEST_F(AuthRoutesTest, PasswordChangeIsThrottledAndEndsTheSession) {
  ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  const std::string right = signin::fixtures::Anna().password;
  for (int i = 0; i < 5; ++i) {
    const fixtures::Served s = Call("POST", "/api/v1/auth/password",
                                    R"({"password":"wrong","newPassword":"n3w-Secret!"})");
    EXPECT_EQ(s.status, 401) << s.body;
  }
  // The sixth attempt carries the right password and is still refused: the block applies whatever
  // password is sent.
  const fixtures::Served blocked =
      Call("POST", "/api/v1/auth/password", R"({"password":")" + right + R"(","newPassword":"x"})");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.header.Get("Retry-After"), "900");

  f_.clock.Advance(std::chrono::minutes(15));
  // The new throttle starts with no failures, so the change below is judged by its password alone.
  // Rebuild then hands it to the routes.
  f_.options.password_throttle = *kalvento::auth::NewThrottle(kalvento::auth::Kind::kPassword);
  Rebuild();
  cookie_.clear();
  ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  const std::string second = cookie_;
  const fixtures::Served changed =
      Call("POST", "/api/v1/auth/password",
           R"({"password":")" + right + R"(","newPassword":"n3w-Secret-Pass!"})");
  // A successful change asks for a new login: the session that made it is ended, and its old token
  // is refused below.
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.body, "{\"needsLogin\":true}\n");
  EXPECT_EQ(changed.header.Get("X-Kalvento-Session-Ended"), "1");
  cookie_ = second;
  EXPECT_EQ(CodeIn(Call("GET", "/api/v1/auth/session").body), "auth.session_idle_timeout");
}

TEST_F(AuthRoutesTest, AccountsListTheRosterWithStationAccess) {
  // This token comes from the signer without a login, so no account has been recorded and the
  // roster is empty. Empty parts are written as [] and {}, not null or left out.
  cookie_ = f_.Token(authz::Role::kAdmin, nord_);
  fixtures::Served s = Call("GET", "/api/v1/accounts");
  EXPECT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.body, "{\"users\":[],\"staffStations\":{}}\n");

  ASSERT_TRUE(staff_->SaveEntry(
      ctx_, nord_,
      {"z-off-list",
       "",
       {domain::staff::Position::kFilling, domain::staff::Position::kPharmacist}}));
  // Saved second but listed first: staffStations comes out ordered by account id. Neither id is in
  // the roster, so users stays empty while both staff entries still show.
  ASSERT_TRUE(staff_->SaveEntry(ctx_, nord_, {"a-none", "", {}}));
  s = Call("GET", "/api/v1/accounts");
  EXPECT_EQ(s.body, R"({"users":[],"staffStations":{"a-none":{"positions":[],"hasPin":false},)"
                    R"("z-off-list":{"positions":["filling","pharmacist"],"hasPin":false}}})"
                    "\n");

  // The same request with the pharmacist's role: the accounts list is for the pharmacy's
  // administrator.
  cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  s = Call("GET", "/api/v1/accounts");
  EXPECT_EQ(s.status, 403);
  EXPECT_EQ(CodeIn(s.body), "authz.tenant_admin_required");
}

// The window is 15 minutes. The device view is asked for at minute 10 and the session at minute
// 16: 16 minutes after the login, but 6 after the device view. The timeout therefore shows that
// the device request did not restart the clock.
TEST_F(AuthRoutesTest, TheDeviceSessionViewAddsTheDeviceAndKeepsTheIdleClock) {
  MountDeviceSessionView(f_.options, "dev-7");
  ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  f_.clock.Advance(std::chrono::minutes(10));
  const fixtures::Served device =
      Call("GET", "/api/v1/auth/device-session", std::nullopt, {{"X-Kalvento-Background", "1"}});
  EXPECT_EQ(device.status, 200) << device.body;
  EXPECT_THAT(device.body, HasSubstr(R"("workstation":{"id":"","hostname":"tresen-1"},)"
                                     R"("device_id":"dev-7"})"));
  f_.clock.Advance(std::chrono::minutes(6));
  EXPECT_EQ(CodeIn(Call("GET", "/api/v1/auth/session").body), "auth.session_idle_timeout")
      << "asking for the device view is no activity";
}

// An idle window the test changes between requests.
class SettablePolicy final : public sessionpolicy::SessionPolicy {
 public:
  // Reads the field at the time of the call, so a test can write seconds directly and the next
  // Load returns it.
  errs::Result<std::int64_t> Load(const ctx::Context&) override { return seconds; }
  errs::Result<void> Save(const ctx::Context&, std::int64_t s) override {
    seconds = s;
    return {};
  }
  std::int64_t seconds = 900;
};

TEST_F(AuthRoutesTest, TheSessionViewShowsEveryChangeOfWhatItIsMadeOfAtOnce) {
  // The same inputs are answered with the same bytes; a changed one at once.
  std::string language = "de";
  // The source holds a reference to the local variable, so assigning language changes the next
  // answer without a Rebuild.
  f_.options.pharmacy_language = [&language](const ctx::Context&) { return language; };
  auto policy = std::make_shared<SettablePolicy>();
  // Set before MountDeviceSessionView, which gathers the services when it is called; otherwise the
  // device view could go on with the former policy.
  f_.options.sessions->policy = policy;
  MountDeviceSessionView(f_.options, "dev-7");
  ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  const auto view = [&](std::string_view path) {
    const fixtures::Served s = Call("GET", path);
    EXPECT_EQ(s.status, 200) << s.body;
    return s.body;
  };
  const std::string first = view("/api/v1/auth/session");
  EXPECT_THAT(first, HasSubstr(R"("language":"de"})"));
  // Compares whole bodies, so a member that differs from one call to the next would show here.
  EXPECT_EQ(view("/api/v1/auth/session"), first);

  language = "en";
  EXPECT_THAT(view("/api/v1/auth/session"), HasSubstr(R"("language":"en"})"));
  policy->seconds = 600;
  EXPECT_THAT(view("/api/v1/auth/session"), HasSubstr(R"("idleTimeoutSeconds":600,)"));
  // The two views are asked for in turn within one session. An answer kept for one must not be
  // served for the other, so device_id has to appear here and be gone on the next line.
  EXPECT_THAT(view("/api/v1/auth/device-session"), HasSubstr(R"("device_id":"dev-7"})"));
  EXPECT_THAT(view("/api/v1/auth/session"), Not(HasSubstr("device_id")));

  // A new sign-in: a later expiry, then another account.
  f_.clock.Advance(std::chrono::minutes(5));
  ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  // The expiry counts from the sign-in: five minutes later on the clock moves it from 09:00:00 to
  // 09:05:00.
  EXPECT_THAT(view("/api/v1/auth/session"), HasSubstr(R"("expiresAt":"2026-04-01T09:05:00Z",)"));
  fake_.AddUser(signin::fixtures::UserOf("u-ben", "apotheke-nord"));
  ASSERT_EQ(Login(signin::fixtures::UserOf("u-ben", "apotheke-nord")).status, 200);
  EXPECT_THAT(view("/api/v1/auth/session"), HasSubstr(R"({"user":{"id":"u-ben",)"));
}

TEST_F(AuthRoutesTest, TheSessionViewNamesTheCallersStationFromThePharmacysList) {
  namespace st = domain::stations;
  auto stations = std::make_shared<repository::stations::Repository>(*st_);
  ASSERT_TRUE(
      stations->Register(ctx_, nord_, st::Draft{"rezeptur", "Rezeptur", st::Room::kFilling}));
  // The options hold just the address of this local manager, so it has to live until the last
  // request of the test.
  st::Manager manager(stations);
  f_.options.stations.manager = &manager;
  ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  // Returns the body from the workstation member to its end, so the comparisons also cover the
  // closing braces and the newline. If the member is missing, the whole body comes back and shows
  // up in the failure.
  const auto workstation = [&](std::string_view station) {
    const fixtures::Served s =
        Call("GET", "/api/v1/auth/session", {}, {{"X-Station-Id", std::string(station)}});
    EXPECT_EQ(s.status, 200) << s.body;
    const std::size_t at = s.body.find(R"("workstation":)");
    return at == std::string::npos ? s.body : s.body.substr(at);
  };
  // A station the list names, and one it does not know: the id alone where
  // no name is known.
  EXPECT_EQ(workstation("rezeptur"),
            R"("workstation":{"id":"rezeptur","hostname":"tresen-1","label":"Rezeptur"}})"
            "\n");
  // For an unknown station the label member is left out rather than sent empty, and the request
  // still succeeds.
  EXPECT_EQ(workstation("kasse-9"), R"("workstation":{"id":"kasse-9","hostname":"tresen-1"}})"
                                    "\n");
  // A name given later shows at once.
  ASSERT_TRUE(stations->Register(ctx_, nord_, st::Draft{"kasse-9", "Kasse 9", st::Room::kFilling}));
  // This id was answered without a label just before, so a remembered "no name" would be caught
  // here.
  EXPECT_THAT(workstation("kasse-9"), HasSubstr(R"("label":"Kasse 9")"));
}

TEST(RoleOfTest, OnlyTheExactWordIsTheAdministrator) {
  EXPECT_EQ(RoleOf("admin"), authz::Role::kAdmin);
  // Capitals are not folded and blanks are not trimmed. Text that is not recognised gets the
  // pharmacist's role, which the accounts list refuses, instead of raising an error.
  for (const char* text : {"Admin", "", "pharmacist", " admin"}) {
    EXPECT_EQ(RoleOf(text), authz::Role::kPharmacist) << text;
  }
}

// The roster, failing its third write.
class FlakyCache final : public domain::settings::AccountDirectoryCache {
 public:
  explicit FlakyCache(std::shared_ptr<domain::settings::AccountDirectoryCache> inner)
      : inner_(std::move(inner)) {}
  errs::Result<void> RecordAccount(const ctx::Context& c, const tenant::ID& t,
                                   const domain::settings::RosterEntry& e) override {
    // Exactly the third call fails and a fourth would go through again, so a refresh that carried
    // on after the failure would leave d-4 in the roster.
    if (++writes_ == 3) return errs::Fail(apperr::New("internal.unavailable"));
    return inner_->RecordAccount(c, t, e);
  }
  errs::Result<std::vector<domain::settings::RosterEntry>> Roster(const ctx::Context& c,
                                                                  const tenant::ID& t) override {
    return inner_->Roster(c, t);
  }

 private:
  std::shared_ptr<domain::settings::AccountDirectoryCache> inner_;
  int writes_ = 0;
};

TEST_F(AuthRoutesTest, ARefreshKeepsTheAccountsRecordedBeforeAFailure) {
  std::vector<accountprotocol::DirectoryAccount> directory;
  for (const char* id : {"d-1", "d-2", "d-3", "d-4"}) {
    directory.push_back(
        {id, std::string(id) + "-user", std::string("Name ") + id, "pharmacist", true});
  }
  fake_.SetDirectory("apotheke-nord", directory);
  FlakyCache flaky(roster_);
  // The refresh writes through accounts.cache, while the login records Anna through the separate
  // roster option. The count therefore starts with the directory: d-1 is write 1, d-2 write 2, and
  // d-3 the write that fails.
  f_.options.accounts.cache = &flaky;
  ASSERT_EQ(Login(signin::fixtures::Anna()).status, 200);
  // The accounts screen asks for an administrator, so the requests go out with a token of that
  // role for the account that has just signed in.
  cookie_ = *f_.signer.Issue(kalvento::auth::Identity{.subject = "u-anna",
                                                      .scope = authz::Scope::kTenant,
                                                      .tenant = nord_,
                                                      .role = authz::Role::kAdmin,
                                                      .version = 1});
  const fixtures::Served s = Call("POST", "/api/v1/accounts/refresh");
  EXPECT_EQ(s.status, 503) << s.body;
  // Accounts written before the failure stay, with no rollback, and d-4 is missing because the
  // refresh stopped at d-3.
  EXPECT_EQ(RosterIDs(), (std::vector<std::string>{"u-anna", "d-1", "d-2"}));
  const fixtures::Served listed = Call("GET", "/api/v1/accounts");
  EXPECT_THAT(listed.body, HasSubstr(R"({"id":"d-2","name":"Name d-2","username":"d-2-user",)"));
}

// The same base as AuthRoutesTest, but set up as the demo, which has its own account and pharmacy.
class DemoRoutesTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CompleteDemo();
  }
};

TEST_F(DemoRoutesTest, TheDemoAccountSignsInWithoutRosterOrAccountEntry) {
  const fixtures::Served s =
      Call("POST", "/api/v1/auth/login",
           R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"anything"})");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_THAT(s.body, HasSubstr(R"({"user":{"id":"demo-user","displayName":"Demo-Benutzer",)"
                                R"("avatarUrl":"","role":"admin"},"pharmacy":{"id":"demo",)"
                                R"("name":"Demo-Apotheke",)"));
  EXPECT_THAT(s.body, HasSubstr(R"("sessionVersion":1},"workstation":{"id":"","hostname":""}})"));
  // The demo session has no account entry from the start. For other accounts a missing entry ends
  // the session, so the session view below must accept this one without it.
  EXPECT_EQ(sessions_->Len(), 0u);
  const auto roster = settings_->Roster(ctx_, tenant::Demo());
  EXPECT_THAT(roster.value(), IsEmpty());

  const fixtures::Served view = Call("GET", "/api/v1/auth/session");
  EXPECT_EQ(view.status, 200) << view.body;
  EXPECT_THAT(view.body, HasSubstr(R"("role":"admin")"));

  // A refresh in the demo finds no accounts to record and still succeeds with an empty list.
  const fixtures::Served refreshed = Call("POST", "/api/v1/accounts/refresh");
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_THAT(refreshed.body, HasSubstr(R"({"users":[],)"));

  // The demo's password change is not implemented, and never counted.
  for (int i = 0; i < 6; ++i) {
    // Six attempts are one more than the five failures that block a password change, so a counted
    // 501 would turn the last answer into a 429.
    const fixtures::Served pw =
        Call("POST", "/api/v1/auth/password", R"({"password":"a","newPassword":"b"})");
    EXPECT_EQ(pw.status, 501) << pw.body;
  }
}

}  // namespace
}  // namespace kalvento::httpapi::auth
