#pragma once

// The adapter's tests against the shop's test platform, which is also the
// pharmacy dashboard and its storage host: a credential source the test
// changes and an adapter over the platform's guarded transport on a
// jumping manual clock (paced waits take no real time).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/telemedicine/pacing/pacing_test_support.h"
#include "internal/integrations/telemedicine/pharmacy_session.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::telemedicine::dashboardtest {

namespace shoptest = shop::shoptest;

// A credential source the test changes between operations.
class TestCredentials final : public CredentialSource {
 public:
  explicit TestCredentials(std::string host) { creds_.host = std::move(host); }
  errs::Result<Credentials> TelemedicineCredentials(const ctx::Context&,
                                                    const tenant::ID&) override {
    sync::MutexLock lock(mu_);
    ++reads_;
    if (fail_) return errs::Fail(fail_);
    return creds_;
  }
  void SetPassword(std::string_view password) {
    sync::MutexLock lock(mu_);
    creds_.password = Password(password);
  }
  void SetHost(std::string host) {
    sync::MutexLock lock(mu_);
    creds_.host = std::move(host);
  }
  void Fail(errs::Error err) {
    sync::MutexLock lock(mu_);
    fail_ = std::move(err);
  }
  int Reads() const {
    sync::MutexLock lock(mu_);
    return reads_;
  }

 private:
  mutable sync::Mutex mu_;
  Credentials creds_ KV_GUARDED_BY(mu_){.email = std::string(shoptest::kDashboardEmail),
                                        .password = Password(shoptest::kDashboardPassword)};
  errs::Error fail_ KV_GUARDED_BY(mu_);
  int reads_ KV_GUARDED_BY(mu_) = 0;
};

inline sourceid::Scope TestScope(char seed = 's') {
  auto scope = sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, seed));
  if (!scope) throw errs::Panic("dashboardtest: scope");
  return *scope;
}

// A single-row lookup answer of the rows (JSON texts) with the total and
// error members as given.
inline std::string LookupAnswer(const std::vector<std::string>& rows, std::string total,
                                std::string error = "false") {
  std::string joined;
  for (const std::string& r : rows) joined += (joined.empty() ? "" : ",") + r;
  return R"({"error":)" + error + R"(,"data":{"data":[)" + joined +
         R"(],"meta":{"pagination":{"total":)" + total + "}}}}";
}

struct Fixture {
  Fixture() = default;
  explicit Fixture(shoptest::PlatformOptions options) : platform(std::move(options)) {}

  shoptest::Platform platform{shoptest::PlatformOptions{}};
  const tenant::ID pharmacy = tenant::MustParse("apotheke-sued");
  std::shared_ptr<TestCredentials> creds =
      std::make_shared<TestCredentials>(platform.DashboardHost());
  std::shared_ptr<pacing::pacingtest::ManualClock> clock =
      std::make_shared<pacing::pacingtest::ManualClock>(true);
  std::atomic<std::int64_t> now_seconds{1'790'000'000};
  std::shared_ptr<Vododedi> adapter = Make();
  const ctx::Context c = ctx::Background();

  // tune changes the options last.
  std::shared_ptr<Vododedi> Make(const std::function<void(VododediOptions&)>& tune = {}) {
    VododediOptions o;
    o.credentials = creds;
    // Generous: the machine may be busy.
    o.http_client =
        HTTPClient{.transport = platform.Transport(), .timeout = std::chrono::minutes(2)};
    o.now = [this] { return clock::Instant(std::chrono::seconds(now_seconds.load())); };
    o.clock = clock;
    o.scope = TestScope();
    if (tune) tune(o);
    auto made = NewVododedi(std::move(o));
    if (!made) throw errs::Panic("dashboardtest: adapter: " + made.error().Message());
    return std::move(*made);
  }
  void Advance(std::chrono::seconds d) { now_seconds += d.count(); }

  PharmacySession& SessionOf(const tenant::ID& id) {
    auto s = adapter->SessionOf(c, id);
    if (!s) throw errs::Panic("dashboardtest: session: " + s.error().Message());
    return **s;
  }
  // The pharmacy's session, and the state of its connection.
  PharmacySession& Pharmacy() { return SessionOf(pharmacy); }
  Session& Own() { return Pharmacy().state; }
  // What fn answers for the session, run while holding its gate as the
  // callers of an exchange do.
  template <class Fn>
  auto Gated(Fn fn) {
    Session& s = Own();
    if (errs::Error err = s.conn.Lock(c))
      throw errs::Panic("dashboardtest: gate: " + err.Message());
    const GateHold hold(s.conn);
    return fn(s);
  }
  // A copy of the gate-held state.
  GateState Held() {
    return Gated([](Session& s) { return s.conn.State(); });
  }
  DashboardSession Dashboard() {
    auto d = adapter->DashboardSession(c, pharmacy);
    if (!d) throw errs::Panic("dashboardtest: dashboard: " + d.error().Message());
    return *d;
  }
  std::size_t SignIns() const { return platform.RequestsTo("/api/auth/csrf").size(); }
  // The dashboard's own view path of a name.
  std::string ViewOf(std::string_view view) const {
    return "/api/v1/views/" + std::string(view) + "/" + std::to_string(platform.pharmacy_id());
  }
};

}  // namespace kalvento::integrations::telemedicine::dashboardtest
