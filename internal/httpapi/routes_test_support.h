#pragma once

// The route families' tests: the handler over a PostgreSQL schema of the
// test's own (settings roster, staff records, set-up record), the real
// sign-in service against the fake account service over HTTPS, and
// requests with a cookie jar of one session, served in-process or, once a
// test calls ServeOverTLS, by the API's TLS 1.3 server on 127.0.0.1.

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "internal/domain/settings/service.h"
#include "internal/domain/staff/service.h"
#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/chain/server.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/tls_test_support.h"
#include "internal/kernel/auth/staff_signer.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/settings/staff_records.h"
#include "internal/services/signin/account_sessions.h"
#include "internal/services/signin/service.h"
#include "internal/services/signin/signin_test_support.h"
#include "internal/store/changefeed/tracker.h"

namespace kalvento::httpapi::fixtures {

inline constexpr std::string_view kStaffKey = "fedcba9876543210fedcba9876543210";

// The fault code of a problem body; "" when there is none.
inline std::string CodeIn(std::string_view body) {
  constexpr std::string_view kMark = "\"code\":\"";
  const std::size_t at = body.find(kMark);
  if (at == std::string_view::npos) return "";
  const std::size_t from = at + kMark.size();
  return std::string(body.substr(from, body.find('"', from) - from));
}

// The status, the fault code and, when the fault names one, its
// "parameter", as "400 request.invalid_parameter size".
inline std::string FaultOf(int status, std::string_view body) {
  std::string out = std::to_string(status) + " " + CodeIn(body);
  constexpr std::string_view kMark = "\"parameter\":\"";
  if (const std::size_t at = body.find(kMark); at != std::string_view::npos) {
    const std::size_t from = at + kMark.size();
    out += " " + std::string(body.substr(from, body.find('"', from) - from));
  }
  return out;
}

class RoutesTest : public signin::fixtures::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    settings_repo_ = std::make_shared<repository::settings::Repository>(*st_);
    staff_ = std::make_shared<repository::settings::StaffRecords>(settings_repo_);
    settings_ = std::make_shared<domain::settings::Service>(
        std::make_shared<repository::settings::ServiceStore>(settings_repo_));
    roster_ = std::make_shared<domain::settings::SettingsRoster>(settings_);
    service_ = signin::New(*repo_, Factory());
    Options& o = f_.options;
    o.core_routes_only = false;
    o.sessions->cookie = kalvento::auth::CookieOptions{.secure = true, .lifetime = {}};
    o.sign_in = service_;
    o.account_profiles = service_;
    o.setup_record = repo_;
    o.login_throttle = *kalvento::auth::NewThrottle(
        kalvento::auth::Kind::kLogin, {kalvento::auth::WithThrottleClock(f_.clock.Func())});
    o.password_throttle = *kalvento::auth::NewThrottle(
        kalvento::auth::Kind::kPassword, {kalvento::auth::WithThrottleClock(f_.clock.Func())});
    o.account_sessions = sessions_;
    o.roster = roster_.get();
    o.account_names = roster_.get();
    staff_service_ = std::make_shared<domain::staff::Service>(
        staff_, staff_,
        *kalvento::auth::NewStaffSigner(kStaffKey,
                                        {kalvento::auth::WithStaffClock(f_.clock.Func())}));
    o.accounts = auth::AccountsDeps{service_, roster_.get(), staff_service_.get()};
    o.data_changes = feed_.get();
    o.change_publisher = feed_.get();
    o.staff = auth::StaffDeps{
        .management_pin_only = false,
        .service = staff_service_.get(),
        .throttle = *kalvento::auth::NewThrottle(
            kalvento::auth::Kind::kPassword, {kalvento::auth::WithThrottleClock(f_.clock.Func())}),
    };
  }

  void TearDown() override {
    tls_.reset();
    api_.reset();
    SignInTest::TearDown();
  }

  API& Api() {
    if (!api_) api_ = f_.Build();
    return *api_;
  }
  void Rebuild() {
    tls_.reset();
    api_.reset();
  }
  // From now on every call goes to the API's TLS 1.3 server on 127.0.0.1.
  void ServeOverTLS() { over_tls_ = true; }

  // Serves a request with the jar's session cookie (when any) and keeps a
  // session cookie the answer sets or deletes.
  Served Call(std::string method, std::string_view target, std::optional<std::string> body = {},
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (!cookie_.empty()) headers.emplace_back("Cookie", "kalvento_session=" + cookie_);
    if (body && !body->empty()) headers.emplace_back("Content-Type", "application/json");
    Served s;
    if (over_tls_) {
      if (!tls_) tls_ = std::make_unique<TLSServed>(Api().handler());
      s = tls_->Do(std::move(method), target, headers, std::move(body));
    } else {
      s = Serve(Api(), MakeRequest(std::move(method), target, headers, std::move(body)));
    }
    for (const std::string& set : s.header.Values("Set-Cookie")) {
      if (!set.starts_with("kalvento_session=")) continue;
      const std::size_t end = set.find(';');
      cookie_ = set.substr(17, end - 17);
    }
    return s;
  }

  Served Login(const accounts::accountstest::FakeUser& u, std::string_view password = {}) {
    const std::string pw = password.empty() ? u.password : std::string(password);
    return Call("POST", "/api/v1/auth/login",
                R"({"email":")" + u.email + R"(","password":")" + pw + R"("})");
  }

  std::shared_ptr<repository::settings::Repository> settings_repo_;
  std::shared_ptr<repository::settings::StaffRecords> staff_;
  std::shared_ptr<domain::staff::Service> staff_service_;
  std::shared_ptr<domain::settings::Service> settings_;
  std::shared_ptr<domain::settings::SettingsRoster> roster_;
  std::shared_ptr<signin::Service> service_;
  Fixture f_;
  std::shared_ptr<signin::MemoryAccountSessions> sessions_ =
      std::make_shared<signin::MemoryAccountSessions>(f_.clock.Func());
  std::shared_ptr<store::changefeed::Tracker> tracker_ =
      std::make_shared<store::changefeed::Tracker>(f_.clock.Func(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  std::shared_ptr<store::changefeed::TrackerFeed> feed_ =
      std::make_shared<store::changefeed::TrackerFeed>(tracker_);
  std::string cookie_;

 private:
  std::unique_ptr<API> api_;
  std::unique_ptr<TLSServed> tls_;
  bool over_tls_ = false;
};

}  // namespace kalvento::httpapi::fixtures
