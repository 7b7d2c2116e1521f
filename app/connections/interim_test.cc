/*
 * Exercises the opening of the shop over the pharmacy dashboard against a set-up store on
 * PostgreSQL and a simulated platform that answers as the dashboard. The fixture builds the clock,
 * platform, dashboard adapter and simulator for each test; Dashboard() puts them into a fresh
 * integrations record and Opening() supplies the arguments, so a test changes only what it is
 * about before it calls OpenInterim. The checks then look at which objects landed in the record
 * and at the requests the platform logged, since a lazy transport must send nothing until its
 * first use.
 */
#include "app/connections/interim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/integrations/shop/interim_test_support.h"
#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/simulator.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/partnerconnections/setup_connection_test_support.h"

namespace kalvento::app::connections {

namespace dashboardshop = integrations::dashboardshop;
namespace partnerconnections = services::partnerconnections;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;
namespace telemedicine = integrations::telemedicine;

namespace interimtests {

namespace orders = domain::orders;
namespace inventory = domain::inventory;
namespace shoptest = shop::shoptest;
namespace dashboardtest = telemedicine::dashboardtest;
using shop::interimtest::HasCode;

// One record is filled step by step: no sources, then batches alone, then both. Only the last step
// may turn the answer to true, so a check that accepted either source would fail at the middle
// one.
TEST(InventoryExpiryAvailableTest, NeedsBothSourcesOutsideADemonstration) {
  EXPECT_FALSE(InventoryExpiryAvailable(nullptr));
  Integrations integrations;
  EXPECT_FALSE(InventoryExpiryAvailable(&integrations));
  // The adapters are built over null because only their presence counts here; no lot is read
  // through them.
  integrations.batches = std::make_shared<shop::BatchAdapter>(nullptr, nullptr);
  EXPECT_FALSE(InventoryExpiryAvailable(&integrations));
  integrations.reservations = std::make_shared<shop::ReservationAdapter>(nullptr);
  EXPECT_TRUE(InventoryExpiryAvailable(&integrations));

  // This record has neither source, so the true answer can come from the demonstration flag alone.
  Integrations demo;
  demo.demo = true;
  EXPECT_TRUE(InventoryExpiryAvailable(&demo));
}

// A shipment source wired before the interim connection.
class EarlierShipments final : public domain::shipping::ShipmentSource {
 public:
  // The answer is an empty shipment because the test compares only the pointer, to see that the
  // opening left this source in place.
  errs::Result<domain::shipping::Shipment> Shipment(const ctx::Context&, const tenant::ID&,
                                                    std::string_view) override {
    return domain::shipping::Shipment{};
  }
};

// The set-up record and settings on PostgreSQL, and the simulated platform
// as the dashboard its adapter signs in to.
class OpenInterimTest : public partnerconnections::testing::SetupStoreTest {
 protected:
  void SetUp() override {
    SetupStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only, so without this
    // check the set-up would carry on here without its store.
    if (IsSkipped() || HasFatalFailure()) return;
    shoptest::PlatformOptions o;
    o.clock = clock_.Func();
    o.pharmacy = kNord;
    // Two orders in different states: the transport opened at once is tested by reading A-100, the
    // lazy one by reading A-101.
    o.state.orders = {shop::interimtest::Row("A-100", "pickupready", clock_.Now()),
                      shop::interimtest::Row("A-101", "inprocess", clock_.Now())};
    platform_ = std::make_unique<shoptest::Platform>(std::move(o));
    telemedicine::VododediOptions v;
    v.credentials = std::make_shared<dashboardtest::TestCredentials>(platform_->DashboardHost());
    // Requests of the adapter travel through the platform's own transport, so they reach the
    // simulation without a network and show up in Requests().
    v.http_client = telemedicine::HTTPClient{.transport = platform_->Transport(),
                                             .timeout = std::chrono::minutes(2)};
    v.now = clock_.Func();
    v.clock = std::make_shared<telemedicine::pacing::pacingtest::ManualClock>(true);
    v.scope = dashboardtest::TestScope();
    vododedi_ = telemedicine::NewVododedi(std::move(v)).value();
    simulator_ = telemedicine::NewSimulator({.now = clock_.Func()}).value();
  }

  // The record as the prescription opening leaves it with the dashboard.
  Integrations Dashboard() {
    // Each call makes a new record with a new pool, while the adapter and simulator are shared. A
    // test can therefore open two records without the first opening filling fields of the second.
    Integrations integrations;
    integrations.rx_source = simulator_;
    integrations.vododedi = vododedi_;
    integrations.shop_pool =
        shoppool::ShopPool::New(
            {.now = clock_.Func(), .zone = clock::UTC(), .scope = dashboardtest::TestScope()})
            .value();
    return integrations;
  }
  // The default settings name no dashboard, which is what leaves the transport to the set-up
  // connection. Tests that want the opening at once pass StartupDashboard() instead.
  InterimOpening Opening(std::shared_ptr<partnerconnections::SetupConnection> setup,
                         config::TelemedicineConfig telemedicine = {}) {
    return InterimOpening{.pharmacy = kNord,
                          .now = clock_.Func(),
                          .setup = std::move(setup),
                          .telemedicine = std::move(telemedicine),
                          .zone = clock::UTC()};
  }
  // The empty dry-run text reads as off, so an interim opened with these settings reports DryRun()
  // as false.
  static config::TelemedicineConfig StartupDashboard() {
    return {.provider = "vododedi-interim",
            .host = "dash.example",
            .email = "a@example.org",
            .password_file = "/run/secrets/dashboard",
            .dashboard_dry_run = ""};
  }

  // Declared first and so destroyed last, because the platform, the adapter and the simulator
  // below all take their time from it.
  shop::partnertest::TestClock clock_{shop::partnertest::Start()};
  std::unique_ptr<shoptest::Platform> platform_;
  std::shared_ptr<telemedicine::Vododedi> vododedi_;
  std::shared_ptr<telemedicine::Simulator> simulator_;
};

// Both cases pass start-up settings that would open the transport, so the empty record can only be
// due to the one part taken away.
TEST_F(OpenInterimTest, OtherSourcesOrNoPoolOpenNothing) {
  struct Case {
    std::string name;
    bool dashboard;
    bool pool;
  };
  for (const Case& c :
       std::vector<Case>{{"the simulator", false, true}, {"no pool", true, false}}) {
    SCOPED_TRACE(c.name);
    Integrations integrations = Dashboard();
    // Clearing this pointer alone leaves the simulator as the prescription source, which makes it
    // the case of a source other than the dashboard.
    if (!c.dashboard) integrations.vododedi = nullptr;
    if (!c.pool) integrations.shop_pool = nullptr;
    // Opening nothing is a success, not an error, so callers must expect a null interim after a
    // good result.
    ASSERT_TRUE(OpenInterim(integrations, Opening(nullptr, StartupDashboard())));
    EXPECT_EQ(integrations.interim, nullptr);
    EXPECT_EQ(integrations.order_writer, nullptr);
    EXPECT_EQ(integrations.cancel, nullptr);
    EXPECT_EQ(integrations.shipments, nullptr);
    EXPECT_EQ(integrations.ranges, nullptr);
    EXPECT_EQ(integrations.range_source, nullptr);
  }
  EXPECT_TRUE(platform_->Requests().empty());
}

TEST_F(OpenInterimTest, StartupSettingsOpenTheTransportAtOnceForTheConfiguredPharmacy) {
  Integrations integrations = Dashboard();
  auto earlier = std::make_shared<EarlierShipments>();
  // Set before the opening and compared by pointer afterwards: a source that is already wired must
  // not be replaced by the transport's own.
  integrations.shipments = earlier;
  ASSERT_TRUE(OpenInterim(integrations, Opening(nullptr, StartupDashboard())));
  ASSERT_NE(std::dynamic_pointer_cast<dashboardshop::TransportInterim>(integrations.interim),
            nullptr);
  EXPECT_FALSE(integrations.interim->DryRun());
  // The transport opened at once reads no lots for filling.
  EXPECT_EQ(integrations.interim_lots, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<shop::Interim>(integrations.cancel), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<shoppool::CoordinatedOrderWriter>(integrations.order_writer),
            nullptr);
  EXPECT_NE(
      std::dynamic_pointer_cast<shoppool::DashboardOrderMutations>(integrations.order_mutations),
      nullptr);
  EXPECT_EQ(integrations.shipments, earlier);
  EXPECT_NE(std::dynamic_pointer_cast<shop::Interim>(integrations.range_source), nullptr);
  ASSERT_NE(integrations.ranges, nullptr);

  // Reading an order shows that the transport works end to end through the platform, not just that
  // an object of the right type was stored.
  auto order = integrations.interim->Order(ctx_, kNord, "A-100");
  ASSERT_TRUE(order) << order.error().Message();
  EXPECT_EQ(order->number, "A-100");

  // An analytics range source wired before stays.
  Integrations wired = Dashboard();
  // Borrowed from the first record merely as a source that is not null. With it in place the
  // opening must leave range_source null as well, so the two are filled together or not at all.
  auto ranges = integrations.ranges;
  wired.ranges = ranges;
  ASSERT_TRUE(OpenInterim(wired, Opening(nullptr, StartupDashboard())));
  EXPECT_EQ(wired.ranges, ranges);
  EXPECT_EQ(wired.range_source, nullptr);
}

TEST_F(OpenInterimTest, TheDryRunTextIsReadFirst) {
  Integrations integrations = Dashboard();
  config::TelemedicineConfig settings = StartupDashboard();
  // The text "off" is refused rather than taken as false, so a setting that is not understood
  // stops the opening instead of choosing a mode.
  settings.dashboard_dry_run = "off";
  auto refused = OpenInterim(integrations, Opening(nullptr, settings));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "KALVENTO_INTERIM_DRY_RUN: \"off\" is neither on nor off");
  // The refusal comes before any transport is stored, which lets the same record be opened again
  // below with a readable text.
  EXPECT_EQ(integrations.interim, nullptr);

  settings.dashboard_dry_run = "true";
  ASSERT_TRUE(OpenInterim(integrations, Opening(nullptr, settings)));
  EXPECT_TRUE(integrations.interim->DryRun());
  // The flag has to reach the mutation coordinator as well as the transport, because it decides
  // there whether work runs directly or inside the shop's gate.
  EXPECT_TRUE(
      std::dynamic_pointer_cast<shoppool::DashboardOrderMutations>(integrations.order_mutations)
          ->dry_run());
}

TEST_F(OpenInterimTest, TheSetupRecordOwnsALazyTransportForItsPharmacy) {
  CompleteSetup(false);
  Integrations integrations = Dashboard();
  auto connection = std::make_shared<partnerconnections::SetupConnection>(Parts());
  ASSERT_TRUE(OpenInterim(integrations, Opening(connection)));
  auto lazy = std::dynamic_pointer_cast<dashboardshop::SetupInterim>(integrations.interim);
  ASSERT_NE(lazy, nullptr);
  // The one lazy object serves all these roles. The fields have different pointer types, so each
  // comparison converts to a common type and then checks that it is the same object.
  EXPECT_EQ(integrations.cancel, lazy);
  EXPECT_EQ(integrations.interim_lots, lazy);
  EXPECT_EQ(integrations.shipments, lazy);
  EXPECT_NE(integrations.ranges, nullptr);
  // Checked before the first order is read: opening must not sign in or fetch anything, even
  // though the set-up record is complete.
  EXPECT_TRUE(platform_->Requests().empty());

  auto order = integrations.interim->Order(ctx_, kNord, "A-101");
  ASSERT_TRUE(order) << order.error().Message();
  EXPECT_EQ(order->number, "A-101");
  // The set-up record names its own pharmacy only.
  EXPECT_EQ(partnerconnections::testing::CodeOf(lazy->ForTenant(ctx_, tenant::MustParse("sued"))),
            "internal.unavailable");

  // With the start-up settings naming a dashboard, they own it instead.
  Integrations startup = Dashboard();
  // The same complete connection is passed again, so the different transport type shows that the
  // start-up settings take precedence over the record.
  ASSERT_TRUE(OpenInterim(startup, Opening(connection, StartupDashboard())));
  EXPECT_NE(std::dynamic_pointer_cast<dashboardshop::TransportInterim>(startup.interim), nullptr);
}

TEST_F(OpenInterimTest, ADemonstrationSetupNeverBuildsTheTransport) {
  CompleteSetup(true);
  Integrations integrations = Dashboard();
  // The opening itself succeeds in a demonstration. The refusal appears only when the lazy
  // transport is first used, by the order read below.
  ASSERT_TRUE(OpenInterim(integrations,
                          Opening(std::make_shared<partnerconnections::SetupConnection>(Parts()))));
  // A demonstration installation serves the demonstration pharmacy.
  auto refused = integrations.interim->Order(ctx_, tenant::Demo(), "A-100");
  EXPECT_EQ(partnerconnections::testing::CodeOf(refused), "internal.unavailable");
  // A substring search, because the load's refusal may reach the caller with other text around it.
  EXPECT_NE(refused.error().Message().find("app: a demonstration has no Vododedi dashboard"),
            std::string::npos)
      << refused.error().Message();
  // The refusal has to come before any sign-in, so the platform must have seen nothing at all.
  EXPECT_TRUE(platform_->Requests().empty());
}

}  // namespace interimtests
}  // namespace kalvento::app::connections
