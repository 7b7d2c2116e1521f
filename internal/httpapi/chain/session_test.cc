// Session carriage through the whole chain: the cookie, the idle end, the
// kinds of requests that do not renew, the stored policy, the station of the
// workstation and the principal.

#include "internal/httpapi/chain/session.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/station/station.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/activity.h"

namespace kalvento::httpapi::chain {
namespace {

using fixtures::MakeRequest;
using fixtures::Serve;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

void SessionRoutes(APIMux& mux) {
  const auto ok = [](httpx::ResponseWriter& w, httpx::Request& r) {
    w.header().Set("X-Station", station::From(r.context));
    w.header().Set("X-Signed-In", SessionFrom(r.context) ? "yes" : "no");
    w.WriteHeader(204);
  };
  for (const char* pattern :
       {"GET /api/v1/health", "GET /api/v1/orders", "GET /api/v1/data-changes",
        "POST /api/v1/auth/logout", "POST /api/v1/auth/login"}) {
    mux.Handle(pattern, ok);
  }
}

class Stations final : public domain::stations::WorkstationBinding {
 public:
  errs::Result<domain::stations::WorkstationStation> Current(const ctx::Context&,
                                                             const tenant::ID& t) override {
    if (fail) return errs::Fail(apperr::New("resource.not_found"));
    return domain::stations::WorkstationStation{"station-" + t.String(), "Platz 1", "Labor"};
  }
  bool fail = false;
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() { f_.options.extra_routes = SessionRoutes; }

  fixtures::Served Get(const API& api, std::string_view target, std::string_view token,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Cookie", "kalvento_session=" + std::string(token));
    return Serve(api, MakeRequest("GET", target, std::move(headers)));
  }

  static void ExpectCleared(const fixtures::Served& s) {
    EXPECT_EQ(s.header.Get("X-Kalvento-Session-Ended"), "1");
    EXPECT_EQ(s.header.Get("Set-Cookie"),
              "kalvento_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  }
  static void ExpectKept(const fixtures::Served& s) {
    EXPECT_FALSE(s.header.Has("X-Kalvento-Session-Ended"));
    EXPECT_FALSE(s.header.Has("Set-Cookie"));
  }

  fixtures::Fixture f_;
};

TEST_F(SessionTest, CarriesAVerifiedCookieAndClearsABrokenOne) {
  auto api = f_.Build();
  const fixtures::Served none = Serve(*api, MakeRequest("GET", "/api/v1/health"));
  EXPECT_EQ(none.header.Get("X-Signed-In"), "no");
  ExpectKept(none);
  const fixtures::Served empty = Get(*api, "/api/v1/health", "");
  EXPECT_EQ(empty.header.Get("X-Signed-In"), "no");
  ExpectKept(empty);

  const fixtures::Served good = Get(*api, "/api/v1/orders", f_.Token());
  EXPECT_EQ(good.status, 204);
  EXPECT_EQ(good.header.Get("X-Signed-In"), "yes");
  ExpectKept(good);

  const std::string forged = "kv1.forged.token";
  const fixtures::Served open = Get(*api, "/api/v1/health", forged);
  EXPECT_EQ(open.status, 204);
  EXPECT_EQ(open.header.Get("X-Signed-In"), "no");
  ExpectCleared(open);
  const fixtures::Served closed = Get(*api, "/api/v1/orders", forged);
  EXPECT_EQ(closed.status, 401);
  EXPECT_THAT(closed.body, HasSubstr("auth.required"));
  ExpectCleared(closed);

  // An expired token is refused the same way.
  const std::string token = f_.Token();
  f_.clock.Advance(kalvento::auth::kDefaultSessionLifetime + 1s);
  ExpectCleared(Get(*api, "/api/v1/health", token));

  f_.options.sessions->cookie.secure = true;
  auto secure = f_.Build();
  EXPECT_EQ(Get(*secure, "/api/v1/health", forged).header.Get("Set-Cookie"),
            "kalvento_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax");
}

// A cookie seen before is still checked against the key and the idle
// record on every request.
TEST_F(SessionTest, ChecksARepeatedCookieEachTime) {
  auto api = f_.Build();
  const std::string token = f_.Token();
  ASSERT_EQ(Get(*api, "/api/v1/orders", token).status, 204);
  ASSERT_EQ(Get(*api, "/api/v1/orders", token).status, 204);

  // Signed in under another key (a rotated one), the same cookie is broken.
  f_.options.sessions->signer = *kalvento::auth::NewSigner(std::string(32, 'r'));
  auto rotated = f_.Build();
  const fixtures::Served other_key = Get(*rotated, "/api/v1/orders", token);
  EXPECT_EQ(other_key.status, 401);
  EXPECT_THAT(other_key.body, HasSubstr("auth.required"));
  ExpectCleared(other_key);

  // Signed out: the idle record refuses it.
  f_.idle.End(kalvento::auth::ActivityKey(token),
              f_.clock.Func()() + kalvento::auth::kDefaultSessionLifetime);
  const fixtures::Served signed_out = Get(*api, "/api/v1/orders", token);
  EXPECT_EQ(signed_out.status, 401);
  ExpectCleared(signed_out);
}

TEST_F(SessionTest, EndsASessionIdleForTheWindow) {
  auto api = f_.Build();
  const std::string token = f_.Token();
  EXPECT_EQ(Get(*api, "/api/v1/orders", token).status, 204);
  f_.clock.Advance(15min - 1s);
  EXPECT_EQ(Get(*api, "/api/v1/orders", token).status, 204);
  f_.clock.Advance(15min);  // idle for exactly the window
  const fixtures::Served idle = Get(*api, "/api/v1/orders", token);
  EXPECT_EQ(idle.status, 401);
  EXPECT_THAT(idle.body, HasSubstr("auth.session_idle_timeout"));
  ExpectCleared(idle);
  // The token alone cannot revive it.
  const fixtures::Served again = Get(*api, "/api/v1/health", token);
  EXPECT_EQ(again.status, 401);
  ExpectCleared(again);
  // Pages of the web user interface are still served, as the sign-in
  // document: the ended session no longer counts.
  const fixtures::Served page = Get(*api, "/orders", token);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header.Get("Cache-Control"), "no-store");
  EXPECT_THAT(page.body, HasSubstr(R"(<meta name="robots" content="noindex, nofollow">)"));
  ExpectCleared(page);
}

// A process's sign-outs and idle ends live in its idle tracker only. The
// next process on the same installation refuses every session signed in
// before it kept sessions wherever a session is needed, with the reason,
// instead of taking the token up afresh with its end forgotten; the
// sign-in, the open paths and the pages serve it as a caller without one.
TEST_F(SessionTest, RefusesTheSessionsOfAnEndedProcess) {
  auto ended = f_.Build();
  const std::string live = f_.Token();
  f_.clock.Advance(1s);
  const std::string signed_out = f_.Token();
  f_.clock.Advance(1s);
  const std::string idle = f_.Token();
  for (const std::string* token : {&live, &signed_out, &idle}) {
    ASSERT_EQ(Get(*ended, "/api/v1/orders", *token).status, 204);
  }
  ASSERT_EQ(Serve(*ended, MakeRequest("POST", "/api/v1/auth/logout",
                                      {{"Cookie", "kalvento_session=" + signed_out}}))
                .status,
            204);
  f_.clock.Advance(10min);
  ASSERT_EQ(Get(*ended, "/api/v1/orders", live).status, 204);
  f_.clock.Advance(5min);
  ASSERT_EQ(Get(*ended, "/api/v1/orders", idle).status, 401);
  ASSERT_EQ(Get(*ended, "/api/v1/orders", signed_out).status, 401);

  // The next process: a tracker of its own, keeping sessions from the
  // second after it began, in which it signs one in itself.
  f_.clock.Advance(300ms);
  f_.idle = *kalvento::auth::NewActivity({kalvento::auth::WithActivityClock(f_.clock.Func())});
  f_.options.sessions->activity = f_.idle;
  f_.options.sessions->kept_since = std::chrono::ceil<std::chrono::seconds>(f_.clock.Func()());
  auto next = f_.Build();
  const std::string first_second = f_.Token();
  ASSERT_TRUE(f_.idle.Configure(kalvento::auth::ActivityKey(first_second),
                                f_.clock.Func()() + kalvento::auth::kDefaultSessionLifetime,
                                15min));
  f_.clock.Advance(1s);
  const std::string later = f_.Token();

  for (const auto& [name, token] :
       {std::pair{"live", live}, std::pair{"signed out", signed_out}, std::pair{"idle", idle}}) {
    SCOPED_TRACE(name);
    // Refused every time, not only at the first look.
    for (const char* path : {"/api/v1/orders", "/api/v1/orders", "/api/v1/data-changes"}) {
      const fixtures::Served refused = Get(*next, path, token);
      EXPECT_EQ(refused.status, 401);
      EXPECT_THAT(refused.body, HasSubstr(R"("code":"auth.session_invalidated")"));
      EXPECT_THAT(refused.body, HasSubstr(R"("reason":"serverRestart")"));
      ExpectCleared(refused);
    }
    const fixtures::Served logout = Serve(
        *next,
        MakeRequest("POST", "/api/v1/auth/logout", {{"Cookie", "kalvento_session=" + token}}));
    EXPECT_EQ(logout.status, 401);
    EXPECT_THAT(logout.body, HasSubstr("serverRestart"));
    // Open paths and the sign-in answer as to a caller without a session,
    // and leave the cookie to the answer that says why it ended.
    const fixtures::Served open = Get(*next, "/api/v1/health", token);
    EXPECT_EQ(open.status, 204);
    EXPECT_EQ(open.header.Get("X-Signed-In"), "no");
    ExpectKept(open);
    const fixtures::Served login =
        Serve(*next,
              MakeRequest("POST", "/api/v1/auth/login", {{"Cookie", "kalvento_session=" + token}}));
    EXPECT_EQ(login.status, 204);
    EXPECT_EQ(login.header.Get("X-Signed-In"), "no");
    const fixtures::Served page = Get(*next, "/orders", token);
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr(R"(<meta name="robots" content="noindex, nofollow">)"));
  }
  // What this process signed in, in its first second or after, is served.
  for (const std::string* token : {&first_second, &later}) {
    const fixtures::Served own = Get(*next, "/api/v1/orders", *token);
    EXPECT_EQ(own.status, 204);
    EXPECT_EQ(own.header.Get("X-Signed-In"), "yes");
  }
  // Without the instant every verified token is taken up, as before.
  f_.options.sessions->kept_since.reset();
  EXPECT_EQ(Get(*f_.Build(), "/api/v1/orders", signed_out).status, 204);
}

TEST_F(SessionTest, BackgroundRequestsDoNotRenew) {
  auto api = f_.Build();
  struct Case {
    std::string name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    bool renews;
  };
  const Case cases[] = {
      {"background header", "/api/v1/orders", {{"X-Kalvento-Background", "1"}}, false},
      {"data changes", "/api/v1/data-changes", {}, false},
      {"blank header is foreground", "/api/v1/orders", {{"X-Kalvento-Background", "  "}}, true},
      {"plain request", "/api/v1/orders", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f_.clock.Advance(1s);  // a session of its own for each case
    const std::string fresh = f_.Token();
    EXPECT_EQ(Get(*api, "/api/v1/orders", fresh).status, 204);
    f_.clock.Advance(10min);
    EXPECT_EQ(Get(*api, c.target, fresh, c.headers).status, 204);
    f_.clock.Advance(5min);
    EXPECT_EQ(Get(*api, "/api/v1/orders", fresh).status, c.renews ? 204 : 401);
    // Once idle, a background request is refused too.
    f_.clock.Advance(15min);
    EXPECT_EQ(Get(*api, c.target, fresh, c.headers).status, 401);
  }
}

TEST_F(SessionTest, AppliesTheStoredPolicy) {
  auto policy = std::make_shared<fixtures::FixedPolicy>(120);
  f_.options.sessions->policy = policy;
  auto api = f_.Build();
  const std::string token = f_.Token();
  EXPECT_EQ(Get(*api, "/api/v1/orders", token).status, 204);
  f_.clock.Advance(120s);
  EXPECT_THAT(Get(*api, "/api/v1/orders", token).body, HasSubstr("auth.session_idle_timeout"));

  for (const std::int64_t broken : {90, 30}) {
    SCOPED_TRACE(broken);
    errs::Discard(policy->Save(ctx::Background(), broken));
    const std::string other = f_.Token(authz::Role::kPharmacist);
    const fixtures::Served s = Get(*api, "/api/v1/orders", other);
    EXPECT_EQ(s.status, 500);
    EXPECT_THAT(s.body, HasSubstr("\"code\":\"internal.error\""));
    ExpectCleared(s);
    // A page is still served, without the session.
    EXPECT_EQ(Get(*api, "/", other).status, 200);
  }
}

TEST_F(SessionTest, IdleTimeoutReadsThePolicy) {
  EXPECT_EQ(*IdleTimeout(nullptr, ctx::Background()), 900s);
  SessionOptions options;
  EXPECT_EQ(*IdleTimeout(&options, ctx::Background()), 900s);
  options.policy = std::make_shared<fixtures::FixedPolicy>(3600);
  EXPECT_EQ(*IdleTimeout(&options, ctx::Background()), 3600s);
  options.policy = std::make_shared<fixtures::FixedPolicy>(90);
  const auto broken = IdleTimeout(&options, ctx::Background());
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(apperr::HasCode(broken.error(), "internal.error"));
  EXPECT_TRUE(apperr::HasCode(apperr::From(broken.error())->cause(), "validation.out_of_range"));
}

TEST_F(SessionTest, BindsRequestsToTheWorkstationsStation) {
  auto stations = std::make_shared<Stations>();
  f_.options.workstation = stations;
  auto api = f_.Build();
  EXPECT_EQ(Get(*api, "/api/v1/orders", f_.Token()).header.Get("X-Station"), "station-apo-1");

  const errs::Result<std::string> platform =
      f_.signer.Issue(kalvento::auth::Identity{.subject = "root",
                                               .scope = authz::Scope::kPlatform,
                                               .tenant = {},
                                               .role = authz::Role::kAdmin,
                                               .version = 1});
  ASSERT_TRUE(platform.has_value()) << platform.error().Message();
  const fixtures::Served platform_answer = Get(*api, "/api/v1/orders", *platform);
  EXPECT_EQ(platform_answer.status, 204);
  EXPECT_EQ(platform_answer.header.Get("X-Station"), "");

  stations->fail = true;
  EXPECT_EQ(Get(*api, "/api/v1/orders", f_.Token()).status, 404);
  const fixtures::Served logout = Serve(
      *api,
      MakeRequest("POST", "/api/v1/auth/logout", {{"Cookie", "kalvento_session=" + f_.Token()}}));
  EXPECT_EQ(logout.status, 204);

  // Without a lookup the request's own station is carried; it grants nothing.
  f_.options.workstation = nullptr;
  auto plain = f_.Build();
  EXPECT_EQ(Get(*plain, "/api/v1/health", "", {{"X-Station-Id", " st-3 "}}).header.Get("X-Station"),
            "st-3");
}

// The route families' tenant gates read the carried session: none, the
// platform's, another scope or a pharmacist where an administrator is
// needed is refused with its own fault, a pharmacy's session answers its
// pharmacy.
TEST(TenantGateTest, AnswersFromTheCarriedSession) {
  using Gate = std::function<std::optional<tenant::ID>(httpx::ResponseWriter&, httpx::Request&)>;
  const Gate order = [](httpx::ResponseWriter& w, httpx::Request& r) { return OrderTenant(w, r); };
  const Gate settings = [](httpx::ResponseWriter& w, httpx::Request& r) {
    return SettingsTenant(w, r);
  };
  const Gate settings_admin = [](httpx::ResponseWriter& w, httpx::Request& r) {
    return SettingsAdminTenant(w, r);
  };
  const Gate station_admin = [](httpx::ResponseWriter& w, httpx::Request& r) {
    return StationAdminTenant(w, r);
  };
  const auto session = [](authz::Scope scope, tenant::ID t, authz::Role role) {
    kalvento::auth::Session s;
    s.subject = "account-with-a-long-identifier-0001";
    s.scope = scope;
    s.tenant = std::move(t);
    s.role = role;
    return std::optional<kalvento::auth::Session>(std::move(s));
  };
  const auto admin =
      session(authz::Scope::kTenant, fixtures::Pharmacy("apo-1"), authz::Role::kAdmin);
  const auto pharmacist =
      session(authz::Scope::kTenant, fixtures::Pharmacy("apo-1"), authz::Role::kPharmacist);
  const auto platform = session(authz::Scope::kPlatform, tenant::Platform(), authz::Role::kAdmin);
  const auto unset =
      session(authz::Scope::kUnset, fixtures::Pharmacy("apo-1"), authz::Role::kAdmin);
  struct Case {
    std::string name;
    const Gate* gate;
    std::optional<kalvento::auth::Session> session;
    std::string code;  // "" when the gate answers the session's pharmacy
  };
  const Case cases[] = {
      {"order, no session", &order, std::nullopt, "auth.required"},
      {"order, platform", &order, platform, "authz.platform_admin_has_no_tenant_data"},
      {"order, no scope", &order, unset, "authz.forbidden"},
      {"order, pharmacist", &order, pharmacist, ""},
      {"settings, no session", &settings, std::nullopt, "auth.required"},
      {"settings, platform", &settings, platform, "authz.platform_admin_has_no_tenant_data"},
      {"settings, pharmacist", &settings, pharmacist, ""},
      {"settings admin, no session", &settings_admin, std::nullopt, "auth.required"},
      {"settings admin, pharmacist", &settings_admin, pharmacist, "authz.tenant_admin_required"},
      {"settings admin, admin", &settings_admin, admin, ""},
      {"station admin, no session", &station_admin, std::nullopt, "auth.required"},
      {"station admin, pharmacist", &station_admin, pharmacist, "authz.tenant_admin_required"},
      {"station admin, admin", &station_admin, admin, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::Request r = MakeRequest("GET", "/api/v1/orders");
    if (c.session) r.context = WithSession(r.context, *c.session, "key");
    httpx::ResponseRecorder w;
    const std::optional<tenant::ID> got = (*c.gate)(w, r);
    if (c.code.empty()) {
      EXPECT_EQ(got, fixtures::Pharmacy("apo-1"));
      EXPECT_FALSE(w.wrote_header());
      EXPECT_EQ(w.body(), "");
      continue;
    }
    EXPECT_FALSE(got);
    EXPECT_THAT(w.body(), HasSubstr("\"" + c.code + "\""));
  }
}

TEST(PrincipalTest, FollowsTheRole) {
  kalvento::auth::Session session;
  session.tenant = fixtures::Pharmacy("apo-1");
  session.scope = authz::Scope::kPlatform;
  session.role = authz::Role::kPharmacist;
  const authz::Principal pharmacist = PrincipalFrom(ctx::Background(), session);
  EXPECT_FALSE(pharmacist.is_admin);
  EXPECT_EQ(pharmacist.scope, authz::Scope::kTenant);
  EXPECT_EQ(pharmacist.source, authz::Source::kRegistry);
  EXPECT_TRUE(pharmacist.active);
  EXPECT_EQ(pharmacist.tenant, session.tenant);
  session.role = authz::Role::kAdmin;
  EXPECT_TRUE(PrincipalFrom(ctx::Background(), session).is_admin);
  EXPECT_FALSE(PrincipalOf(authz::Role::kPharmacist, session).is_admin);
}

}  // namespace
}  // namespace kalvento::httpapi::chain
