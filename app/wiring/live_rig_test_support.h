#pragma once

// A pharmacy's own installation in the tests: the runtime composed exactly
// as the server composes it (the handler and its cycles), over the
// stand-ins of the outside services, served on a real listener, set up
// through the wizard's routes (not as a demonstration) and signed in as the
// pharmacy's administrator. The pharmacy has one paired workstation,
// kLiveWorkstation, which the requests of a test may speak for.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/apptest/paired_workstations_test_support.h"
#include "app/apptest/stand_ins_test_support.h"
#include "app/wiring/served_runtime_test_support.h"
#include "internal/store/postgres/listener.h"

namespace kalvento::app::wiring::testing {

inline constexpr std::string_view kLiveWorkstation = "tresen-1";

class LiveRuntimeTest : public ServedRuntimeTest {
 protected:
  // The stand-ins as the runtime trusts them.
  standins::StandIns Trusted() const {
    auto roots = httpx::CertPool::FromPEM(stand_ins_.RootsPEM());
    auto keys = accounts::ParseKeySet(stand_ins_.AccountKeys());
    if (!roots || !keys) throw errs::Panic("live rig: the stand-ins cannot be trusted");
    return standins::StandIns{.roots = std::move(*roots), .account_keys = std::move(*keys)};
  }

  // Composes and serves the installation, not yet set up; adjust changes
  // the settings last.
  void ServeLive(const std::function<void(config::Config&)>& adjust = {}) {
    startup::Config config = RuntimeConfig();
    config::Config inner = config.Inner();
    inner.sync_base_url = stand_ins_.sync().Origin();
    // The printer and the card reader are the server's own simulators (the
    // pharmacy run of the development scripts and the live browser run
    // print on the stand-ins' print service instead), and the shop platform
    // sells the labels, as in that run.
    inner.integrations.printing.mode = "simulated";
    inner.integrations.release.card_station = "simulated";
    inner.integrations.carrier = "partner-api";
    if (adjust) adjust(inner);
    auto paired =
        apptest::RegisterWorkstations(URL(), apptest::kLivePharmacy,
                                      {{.id = std::string(kLiveWorkstation), .label = "Tresen 1"}});
    ASSERT_TRUE(paired) << paired.error().Message();
    Serve({.config = startup::Config(std::move(inner)),
           .wrap_store = wrap_store_,
           .stand_ins = Trusted(),
           .heard = heard_});
  }

  // The wizard's partner check and completion, then the administrator's
  // sign-in.
  void SetUpPharmacy() {
    const httpx::servertest::Answer checked =
        Ask("POST", "/api/v1/setup/partner", stand_ins_.PartnerCheckBody());
    ASSERT_EQ(checked.status, 200) << checked.body;
    const httpx::servertest::Answer done =
        Ask("POST", "/api/v1/setup/complete", stand_ins_.CompletionBody(URL()));
    ASSERT_EQ(done.status, 201) << done.body;
    SignInPharmacist();
  }

  void SignInPharmacist() {
    const httpx::servertest::Answer login =
        Ask("POST", "/api/v1/auth/login", stand_ins_.SignInBody());
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string set_cookie = login.Field("set-cookie").value_or("");
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    ASSERT_TRUE(cookie_.starts_with("kalvento_session=")) << login.head;
  }

  // Composes, serves, sets up and signs in.
  void StartLive(const std::function<void(config::Config&)>& adjust = {}) {
    ASSERT_NO_FATAL_FAILURE(ServeLive(adjust));
    ASSERT_NO_FATAL_FAILURE(SetUpPharmacy());
  }

  // StartLive, then one refresh of the shop's and the dashboard's lists.
  void StartRefreshed(const std::function<void(config::Config&)>& adjust = {}) {
    ASSERT_NO_FATAL_FAILURE(StartLive(adjust));
    const httpx::servertest::Answer refreshed = Ask("POST", "/api/v1/data-freshness/refresh");
    ASSERT_EQ(refreshed.status, 204) << refreshed.body;
  }

  // The shop platform's status of an order, as it shows it (a cancellation
  // included).
  std::string ShopStatus(std::string_view number) {
    return stand_ins_.platform().ShownStatus(number);
  }

  apptest::StandIns stand_ins_;
  // Set before the runtime is served: wraps its store.
  std::function<std::shared_ptr<store::Store>(std::shared_ptr<store::Store>)> wrap_store_;
  // Set before the runtime is served: told of the database's announcements
  // once the runtime has acted on them.
  store::postgres::PlatformEvents heard_;
};

}  // namespace kalvento::app::wiring::testing
