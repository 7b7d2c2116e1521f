// The adapter against the test dashboard: sign-in and its breaker,
// discovery, credential changes, the exchange's status and size rules,
// pacing feedback and the gate's overtaking.

#include "internal/integrations/telemedicine/session.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/signal.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace session_test {

using namespace std::chrono_literals;
using dashboardtest::Fixture;
namespace shoptest = shop::shoptest;

std::string CodeOf(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : "";
}

template <class T>
std::string CodeOf(const errs::Result<T>& r) {
  return r ? "" : CodeOf(r.error());
}

jsonx::Value Page1() {
  auto v = jsonx::Parse(R"({"pagination":{"page":1,"pageSize":50}})");
  return *v;
}

TEST(SignInTest, SessionCookieFormsSignIn) {
  for (const auto cookies :
       {shoptest::SessionCookies::kChunked, shoptest::SessionCookies::kSingle}) {
    SCOPED_TRACE(static_cast<int>(cookies));
    Fixture f;
    f.platform.SetSessionCookies(cookies);
    ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
    const GateState s = f.Held();
    EXPECT_TRUE(s.logged_in);
    EXPECT_EQ(s.pharmacy_id, "7");
    EXPECT_TRUE(s.jar.Authenticated());

    auto answer = f.Dashboard().View(f.c, "orders/orders", Page1());
    ASSERT_TRUE(answer) << answer.error().Message();
    const auto sent = f.platform.RequestsTo(f.ViewOf("orders/orders"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.Get("User-Agent"), "Mozilla/5.0");
    EXPECT_EQ(sent[0].header.Get("Accept"), "application/json");
    EXPECT_EQ(sent[0].header.Get("Content-Type"), "application/json");
    EXPECT_NE(sent[0].header.Get("Cookie").find(shoptest::kSessionCookie), std::string::npos);
    // Signed in once; the form went out in name order.
    EXPECT_EQ(f.SignIns(), 1u);
    const auto form = f.platform.RequestsTo("/api/auth/callback/credentials");
    ASSERT_EQ(form.size(), 1u);
    EXPECT_TRUE(form[0].body.starts_with("csrfToken=csrf-"));
    EXPECT_NE(form[0].body.find("&email=apotheke%40shop.test&json=true&password="),
              std::string::npos);
  }
}

TEST(SignInTest, CSRFCookiesAloneAreNoSession) {
  Fixture f;
  f.platform.SetSessionCookies(shoptest::SessionCookies::kCsrfOnly);
  auto probe = f.adapter->Probe(f.c, f.pharmacy);
  EXPECT_EQ(CodeOf(probe), "partner.key_rejected");
  EXPECT_TRUE(errs::Is(probe.error(), kErrCredentialsRefused));
  EXPECT_FALSE(f.Held().logged_in);
}

TEST(SignInTest, RefusedCredentialsAreNotTriedAgainUntilTheyChange) {
  Fixture f;
  f.platform.SetDashboardPassword("ein-neues-Passwort");
  EXPECT_EQ(CodeOf(f.adapter->Probe(f.c, f.pharmacy)), "partner.key_rejected");
  const std::size_t sent = f.platform.Requests().size();
  EXPECT_EQ(CodeOf(f.adapter->Probe(f.c, f.pharmacy)), "partner.key_rejected");
  EXPECT_EQ(CodeOf(f.Dashboard().View(f.c, "orders/orders", Page1())), "partner.key_rejected");
  EXPECT_EQ(f.platform.Requests().size(), sent);

  f.creds->SetPassword("ein-neues-Passwort");
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  EXPECT_EQ(f.SignIns(), 2u);
  // Success clears the breaker: the old password may be tried again.
  EXPECT_TRUE(f.Held().breaker.refused.empty());
}

TEST(SignInTest, ABlockedAddressWaitsFifteenMinutes) {
  Fixture f;
  f.platform.Script("POST", "/api/auth/callback/credentials", shoptest::Refuse(403));
  EXPECT_EQ(CodeOf(f.adapter->Probe(f.c, f.pharmacy)), "partner.locked_out");
  const std::size_t sent = f.platform.Requests().size();
  // Other credentials are held back all the same.
  f.creds->SetPassword("anderes-Passwort");
  f.Advance(14min + 59s);
  EXPECT_EQ(CodeOf(f.adapter->Probe(f.c, f.pharmacy)), "partner.locked_out");
  EXPECT_EQ(f.platform.Requests().size(), sent);

  f.creds->SetPassword(shoptest::kDashboardPassword);
  f.Advance(1s);
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  EXPECT_EQ(f.SignIns(), 2u);
}

TEST(SignInTest, RedirectAndAFailedSessionCheckStillSignIn) {
  Fixture f;
  f.platform.Script("POST", "/api/auth/callback/credentials",
                    shoptest::RedirectTo(f.platform.DashboardURL() + "/"));
  f.platform.Script("GET", "/api/auth/session", shoptest::Override{.apply_then_drop = true});
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  EXPECT_TRUE(f.Held().logged_in);
}

TEST(SignInTest, SessionCheckNamingNobodyRefuses) {
  Fixture f;
  f.platform.Script("GET", "/api/auth/session",
                    shoptest::Override{.body = std::string(R"({"user":null})")});
  EXPECT_EQ(CodeOf(f.adapter->Probe(f.c, f.pharmacy)), "partner.key_rejected");
}

TEST(SignInTest, DiscoveryFallsBackToTheStartPage) {
  {
    Fixture f;
    f.platform.SetDiscovery(shoptest::Discovery::kStartPage);
    ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
    EXPECT_EQ(f.Held().pharmacy_id, "7");
    EXPECT_EQ(f.platform.RequestsTo("/").size(), 1u);
  }
  {
    // An account read answered 401 is a probe: the session stays and the
    // start page names the pharmacy.
    Fixture f;
    f.platform.Script("GET", "/api/account/me", shoptest::Refuse(401));
    ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
    EXPECT_EQ(f.Held().pharmacy_id, "7");
  }
  {
    Fixture f;
    f.platform.SetDiscovery(shoptest::Discovery::kNowhere);
    auto probe = f.adapter->Probe(f.c, f.pharmacy);
    EXPECT_EQ(CodeOf(probe), "partner.not_configured");
    EXPECT_TRUE(errs::Is(probe.error(), kErrPharmacyUnidentified));
    EXPECT_FALSE(f.Held().logged_in);
    EXPECT_EQ(f.Held().pharmacy_id, "");
  }
}

TEST(SignInTest, ACallerWhoGivesUpIsNotTakenForAnUnknownPharmacy) {
  Fixture f;
  auto [c, cancel] = ctx::WithCancel(f.c);
  f.platform.SetHook(
      [cancel = cancel](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
        if (r.path == "/api/account/me") cancel();
        return std::nullopt;
      });
  auto probe = f.adapter->Probe(c, f.pharmacy);
  ASSERT_FALSE(probe);
  EXPECT_TRUE(errs::Is(probe.error(), ctx::kCanceled)) << probe.error().Message();
  EXPECT_FALSE(errs::Is(probe.error(), kErrPharmacyUnidentified));
  EXPECT_FALSE(f.Held().logged_in);
  // Nothing held against the next attempt.
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
}

TEST(SignInTest, ACredentialChangeSignsOutBeforeTheOperation) {
  Fixture f;
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  // An unchanged read keeps the session and touches nothing.
  ASSERT_TRUE(f.Dashboard().View(f.c, "orders/orders", Page1()));
  EXPECT_EQ(f.SignIns(), 1u);
  EXPECT_GE(f.creds->Reads(), 2);

  f.platform.SetDashboardPassword("zweites-Passwort");
  f.creds->SetPassword("zweites-Passwort");
  f.Own();  // reads and applies the new credentials
  const GateState s = f.Held();
  EXPECT_FALSE(s.logged_in);
  EXPECT_TRUE(s.jar.empty());
  EXPECT_EQ(s.pharmacy_id, "");
  ASSERT_TRUE(f.Dashboard().View(f.c, "orders/orders", Page1()));
  EXPECT_EQ(f.SignIns(), 2u);

  // A new host takes effect on the next request.
  f.creds->SetHost("https://" + f.platform.DashboardHost() + "/");
  EXPECT_EQ(f.Own().address.Get(), f.platform.DashboardHost());
  f.creds->SetHost("http://" + f.platform.DashboardHost());
  auto refused = f.adapter->Probe(f.c, f.pharmacy);
  EXPECT_EQ(CodeOf(refused), "partner.not_configured");
  EXPECT_TRUE(errs::Is(refused.error(), kErrHostNotBare));
}

TEST(SignInTest, NoLogLineShowsThePassword) {
  logx::ScopedDefaultCapture capture;
  Fixture f;
  f.platform.Script("POST", "/api/auth/callback/credentials", shoptest::Refuse(401));
  auto refused = f.adapter->Probe(f.c, f.pharmacy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message().find(shoptest::kDashboardPassword), std::string::npos);
  f.creds->SetPassword("wieder-geheim");
  f.platform.SetDashboardPassword("wieder-geheim");
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  ASSERT_TRUE(f.Dashboard().View(f.c, "orders/orders", Page1()));
  for (const std::string& line : capture.Lines()) {
    EXPECT_EQ(line.find(shoptest::kDashboardPassword), std::string::npos) << line;
    EXPECT_EQ(line.find("wieder-geheim"), std::string::npos) << line;
  }
  // The breaker keeps a keyed digest, not the password.
  EXPECT_EQ(f.Held().breaker.refused.find("geheim"), std::string::npos);
}

TEST(ExchangeTest, AnswersAreCutAtTheirLimit) {
  Fixture f;
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  const std::string big = R"({"data":")" + std::string(5 << 20, 'x') + R"("})";
  f.platform.Script("POST", f.ViewOf("orders/orders"), shoptest::Override{.body = big});
  auto cut = f.Dashboard().View(f.c, "orders/orders", Page1());
  EXPECT_EQ(CodeOf(cut), "partner.unreachable");
  EXPECT_NE(cut.error().Message().find("telemedicine: the upstream did not answer: invalid JSON "
                                       "at byte 4194304"),
            std::string::npos)
      << cut.error().Message();

  // A body that breaks off is no answer at all.
  f.platform.Script("POST", f.ViewOf("orders/orders"), shoptest::CutAfter(20));
  auto broken = f.Dashboard().View(f.c, "orders/orders", Page1());
  EXPECT_EQ(CodeOf(broken), "partner.unreachable");
  EXPECT_TRUE(errs::Is(broken.error(), kErrUpstreamUnavailable));

  // Redirects are handed back, not followed.
  f.platform.Script("POST", f.ViewOf("orders/orders"),
                    shoptest::RedirectTo(f.platform.DashboardURL() + "/login"));
  auto redirected = f.Dashboard().View(f.c, "orders/orders", Page1());
  EXPECT_NE(redirected.error().Message().find("answered 302"), std::string::npos);
  EXPECT_TRUE(f.platform.RequestsTo("/login").empty());

  // A 200 without a body fails to decode at byte 0.
  f.platform.Script("POST", f.ViewOf("orders/orders"), shoptest::Override{.body = ""});
  auto empty = f.Dashboard().View(f.c, "orders/orders", Page1());
  EXPECT_NE(empty.error().Message().find("invalid JSON at byte 0"), std::string::npos);
}

TEST(ExchangeTest, A401SignsOutOnWritesOnly) {
  Fixture f;
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  f.platform.Script("POST", f.ViewOf("orders/orders"), shoptest::Refuse(401));
  EXPECT_EQ(CodeOf(f.Dashboard().View(f.c, "orders/orders", Page1())), "partner.key_rejected");
  EXPECT_TRUE(f.Held().logged_in);
  ASSERT_TRUE(f.Dashboard().View(f.c, "orders/orders", Page1()));
  EXPECT_EQ(f.SignIns(), 1u);

  f.platform.Script("PUT", "/api/account/dashboard/order",
                    shoptest::Override{.status = 401, .unhandled = true});
  auto write = f.Dashboard().Write(f.c, "/api/account/dashboard/order", jsonx::Value::MakeObject());
  EXPECT_EQ(CodeOf(write), "partner.key_rejected");
  EXPECT_TRUE(errs::Is(write.error(), kErrSessionRejected));
  EXPECT_FALSE(f.Held().logged_in);
  ASSERT_TRUE(f.Dashboard().View(f.c, "orders/orders", Page1()));
  EXPECT_EQ(f.SignIns(), 2u);

  // Cookies of an error answer are kept all the same.
  f.platform.Script(
      "POST", f.ViewOf("orders/orders"),
      shoptest::Override{.status = 403, .headers = {{"Set-Cookie", "hint=after-403; Path=/"}}});
  EXPECT_EQ(CodeOf(f.Dashboard().View(f.c, "orders/orders", Page1())), "partner.forbidden");
  EXPECT_NE(f.Held().jar.Header().find("hint=after-403"), std::string::npos);
}

TEST(ExchangeTest, ARateLimitHoldsOnlyThatPharmacy) {
  Fixture f;
  const tenant::ID other = tenant::MustParse("apotheke-nord");
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  ASSERT_TRUE(f.adapter->Probe(f.c, other));

  sync::Mutex mu;
  std::vector<clock::Instant> starts;
  f.platform.SetHook([&](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    if (r.path == f.ViewOf("orders/orders")) {
      sync::MutexLock lock(mu);
      starts.push_back(f.clock->Now());
    }
    return std::nullopt;
  });
  f.platform.Script("POST", f.ViewOf("orders/orders"), shoptest::RateLimited("30"));
  auto limited = f.Dashboard().View(f.c, "orders/orders", Page1());
  EXPECT_EQ(CodeOf(limited), "partner.rate_limited");
  EXPECT_GE(f.Own().coordinator->ThrottledUntil(), f.clock->Now() + 29s);

  auto theirs = f.adapter->DashboardSession(f.c, other);
  ASSERT_TRUE(theirs);
  ASSERT_TRUE(theirs->View(f.c, "orders/orders", Page1()));
  ASSERT_TRUE(f.Dashboard().View(f.c, "orders/orders", Page1()));
  sync::MutexLock lock(mu);
  // The scripted answer skips the hook: the starts are the other
  // pharmacy's view and this pharmacy's next view.
  ASSERT_EQ(starts.size(), 2u);
  const clock::Instant limited_at = f.Own().coordinator->ThrottledUntil() - 30s;
  EXPECT_LT(starts[0] - limited_at, 30s);
  EXPECT_GE(starts[1] - limited_at, 30s);
}

TEST(ExchangeTest, AnEndedContextIsAnsweredAsItself) {
  Fixture f;
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  auto [c, cancel] = ctx::WithCancel(f.c);
  f.platform.SetHook(
      [&, cancel = cancel](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
        if (r.path != f.ViewOf("orders/orders")) return std::nullopt;
        cancel();
        return shoptest::StallAfter(10);
      });
  auto ended = f.Dashboard().View(c, "orders/orders", Page1());
  ASSERT_FALSE(ended);
  EXPECT_TRUE(errs::Is(ended.error(), ctx::kCanceled));
  EXPECT_EQ(CodeOf(ended), "");
  EXPECT_FALSE(errs::Is(ended.error(), kErrUpstreamUnavailable));
}

TEST(GateTest, AnInteractiveViewOvertakesABackgroundCrawl) {
  Fixture f;
  ASSERT_TRUE(f.adapter->Probe(f.c, f.pharmacy));
  PharmacySession& s = f.Pharmacy();
  const std::string crawl_path = f.ViewOf("prescriptions/prescriptions");
  ctx::Signal stalled;
  f.platform.SetHook([&](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    if (r.path != crawl_path) return std::nullopt;
    stalled.Fire();
    return shoptest::StallBeforeHead();
  });

  errs::Error crawl_error;
  std::jthread background([&] {
    auto held = s.state.conn.Background(f.c);
    ASSERT_TRUE(held);
    const PrescriptionCrawl crawl = PrescriptionCrawlOf("", "");
    auto rows = CrawlView<RawPrescription, rx::Prescription>(
        held->context, s.exchange, crawl.prefix, crawl.bound, crawl.filters, {}, MapPrescription);
    crawl_error = rows ? errs::Error{} : rows.error();
    held->release();
  });
  ASSERT_FALSE(stalled.Wait(f.c));
  auto view = f.Dashboard().View(f.c, "orders/orders", Page1());
  background.join();
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_TRUE(errs::Is(crawl_error, ctx::kCanceled)) << crawl_error.Message();

  std::vector<std::string> order;
  for (const shoptest::Logged& r : f.platform.Requests()) {
    if (r.path == crawl_path || r.path == f.ViewOf("orders/orders")) order.push_back(r.path);
  }
  EXPECT_EQ(order, (std::vector<std::string>{crawl_path, f.ViewOf("orders/orders")}));
}

}  // namespace session_test
}  // namespace kalvento::integrations::telemedicine
