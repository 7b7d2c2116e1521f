/*
 * SetUp builds the parts in the order they depend on each other and hands the same test clock to
 * the partner check, the service, the sessions, the pairing and the sign-in throttle, so one
 * Advance moves them together. A request goes from Call through Serve to Console, which builds the
 * handler on first use from sources_ and f_.options. Change those two before the first request, or
 * call Rebuild afterwards. Serve writes the console cookie of an answer to cookie_, and Call sends
 * it with the next request.
 */
#pragma once

// What the console's tests share: the console built over the real
// management service, administrator sessions, pairing and session policy on
// a PostgreSQL schema of the test's own, with a clock the test moves and a
// partner platform probe it steers; requests handed over as the server's
// window does (in-process, no remote address) with a jar of the console
// cookie.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/httpapi/console/console.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/server/serveradmin/sessions.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/pairing.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/services/server/sessionpolicy/repository.h"
#include "internal/services/setup/partner.h"
#include "internal/store/changefeed/tracker.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::httpapi::console::testing {

// Contains a non-ASCII letter, so the sign-in path is exercised with multi-byte UTF-8. Tests
// splice it into JSON text unescaped, so it must not contain a quote or a backslash.
inline constexpr std::string_view kAdminPassword = "Kräutergarten am Markt";

// Real random bytes and not a fixed string, because the tests expect two sign-ins to yield
// different cookies.
inline errs::Result<std::string> TestEntropy(std::size_t n) { return ossl::RandomBytes(n); }

// The fault code of a body, "" without one.
inline std::string CodeOf(const fixtures::Served& s) { return fixtures::CodeIn(s.body); }

class ConsoleTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function. Without this
    // check the code below would go on and use a store that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    const clock::NowFunc now = f_.clock.Func();
    partner_ = std::make_shared<setup::PartnerVerification>(
        [this](const ctx::Context&,
               const setup::Partner&) -> errs::Result<setup::DiscoveredPharmacy> {
          // Counts the calls, so a test can tell whether the partner platform was asked at all.
          ++probes_;
          return setup::DiscoveredPharmacy{.name = "Apotheke Nord",
                                           .street = "Hafenweg 1",
                                           .logo_preview_data_url = "data:image/png;base64,AA"};
        },
        now);
    records_ = std::make_shared<const servermanagement::ReadRepository>(*st_);
    auto service = servermanagement::New(
        *st_, TestEntropy, now, partner_,
        [records = records_](const ctx::Context& c) -> errs::Result<std::optional<tenant::ID>> {
          KV_ASSIGN_OR_RETURN(const servermanagement::LoadedInstallation read,
                              servermanagement::LoadBound(c, records.get()));
          // A server without a bound pharmacy is an ordinary state and gives an empty optional,
          // not an error.
          if (!read.bound) return std::optional<tenant::ID>();
          return std::optional<tenant::ID>(read.installation.tenant);
        });
    ASSERT_TRUE(service) << service.error().Message();
    service_ = std::move(*service);
    auto sessions = serveradmin::NewSessions(now, TestEntropy);
    ASSERT_TRUE(sessions) << sessions.error().Message();
    sessions_ = std::move(*sessions);
    // Comes after the sessions because it takes them as an argument. The client factory always
    // fails, so pairing can be constructed but no account service client can be obtained through
    // it.
    auto pairing = servermanagement::NewPairing(
        *st_, "https://accounts.example",
        [](accounts::Config) -> errs::Result<std::shared_ptr<const accounts::Client>> {
          return errs::Fail(errs::New("no account service in these tests"));
        },
        sessions_, now, TestEntropy);
    ASSERT_TRUE(pairing) << pairing.error().Message();
    pairing_ = std::move(*pairing);
    // Reads connection_ when it is called, so a test may change the text without a Rebuild.
    exporter_ = [this](const ctx::Context&) -> errs::Result<std::string> { return connection_; };
    Options& o = f_.options;
    // Both flags are required; construction is refused if either is false.
    o.setup_server = true;
    o.socketless_native = true;
    // Runs on the test's clock, so a sign-in block ends by advancing f_.clock.
    o.login_throttle = *kalvento::auth::NewThrottle(kalvento::auth::Kind::kLogin,
                                                    {kalvento::auth::WithThrottleClock(now)});
    // The options and the fixture share one repository, so a policy changed through policy_ is the
    // one the sessions option refers to.
    o.sessions->policy = policy_ = std::make_shared<sessionpolicy::Repository>(st_);
    o.change_publisher = feed_.get();
  }

  // The console, built on first use from the fixture's members.
  const httpx::Handler& Console() {
    // An empty handler means not built yet. After a failed build it stays empty, the failure is
    // recorded, and the next request tries again.
    if (!console_) {
      auto built = NewServerManagementWithPairing({.service = service_,
                                                   .sessions = sessions_,
                                                   .exporter = exporter_,
                                                   .pairing = pairing_,
                                                   .bound = records_},
                                                  sources_, f_.options);
      EXPECT_TRUE(built) << built.error().Message();
      if (built) console_ = std::move(*built);
    }
    return console_;
  }
  // Only drops the handler; the next request builds a new one. Sessions, throttle and cookie are
  // kept in other members, so a signed-in administrator stays signed in.
  void Rebuild() { console_ = {}; }

  // A request as the window hands it over, with the jar's console cookie;
  // a console cookie the answer sets (or clears) is kept.
  fixtures::Served Call(std::string method, std::string_view target,
                        std::optional<std::string> body = std::nullopt,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Appended to the caller's headers and not merged with them: a test that passes its own
    // console cookie sends two.
    if (!cookie_.empty()) headers.emplace_back("Cookie", std::string(kCookieName) + "=" + cookie_);
    if (body && !body->empty()) headers.emplace_back("Content-Type", "application/json");
    httpx::Request r =
        fixtures::MakeRequest(std::move(method), target, std::move(headers), std::move(body));
    // An empty address marks the request as handed over in-process; with one set the console
    // answers 403.
    r.remote_addr.clear();
    return Serve(r);
  }
  // Leaves remote_addr as the caller set it, which lets a test pose as a network client.
  fixtures::Served Serve(httpx::Request& r) {
    const httpx::Handler& handler = Console();
    httpx::ResponseRecorder rec;
    if (handler) handler(rec, r);
    fixtures::Served s{rec.code(), rec.result_header(), rec.body()};
    const std::string prefix = std::string(kCookieName) + "=";
    for (const std::string& set : s.header.Values("Set-Cookie")) {
      if (!set.starts_with(prefix)) continue;
      // Keeps the text between the prefix and the first semicolon: a value of abc followed by
      // attributes gives abc, and a clearing cookie gives an empty string, after which Call sends
      // no cookie. Without a semicolon substr simply runs to the end.
      cookie_ = set.substr(prefix.size(), set.find(';') - prefix.size());
    }
    return s;
  }

  // The first set-up as a demonstration, then the administrator's sign-in.
  void CompleteDemo() {
    const fixtures::Served done = Call(
        "POST", "/api/v1/server-management/setup",
        R"({"language":"de","password":")" + std::string(kAdminPassword) + R"(","demo":true})");
    // A failed ASSERT leaves only this helper, not the test that called it; the test's later
    // checks still run.
    ASSERT_EQ(done.status, 201) << done.body;
  }
  void SignIn() {
    const fixtures::Served in =
        Call("POST", "/api/v1/server-management/login",
             R"({"username":"admin","password":")" + std::string(kAdminPassword) + "\"}");
    ASSERT_EQ(in.status, 204) << in.body;
  }

  // Declared before tracker_, whose initializer uses this clock; feed_ in turn needs tracker_.
  // Members are initialized in the order of declaration, so keep this one.
  fixtures::Fixture f_;
  std::shared_ptr<setup::PartnerVerification> partner_;
  int probes_ = 0;
  std::shared_ptr<servermanagement::Service> service_;
  std::shared_ptr<serveradmin::Sessions> sessions_;
  std::shared_ptr<servermanagement::Pairing> pairing_;
  std::shared_ptr<const servermanagement::ReadRepository> records_;
  std::shared_ptr<sessionpolicy::Repository> policy_;
  std::shared_ptr<store::changefeed::Tracker> tracker_ =
      std::make_shared<store::changefeed::Tracker>(f_.clock.Func(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  std::shared_ptr<store::changefeed::TrackerFeed> feed_ =
      std::make_shared<store::changefeed::TrackerFeed>(tracker_);
  std::string connection_ = R"({"format":"kalvento-server-connection"})";
  ServerConnectionExporter exporter_;
  Sources sources_;
  std::string cookie_;

 private:
  // Declared last and therefore destroyed first, while the parts it was built from still exist.
  httpx::Handler console_;
};

}  // namespace kalvento::httpapi::console::testing
