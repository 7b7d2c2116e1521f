/*
 * Tests the choice between live and simulated filling at two levels. The first test builds the
 * set-up switch by hand and changes a pharmacy's saved settings between two equal queries, which
 * shows that the source is chosen at the call. The second lets AttachFillingSource fill
 * integrations records and checks the chosen type and the pointers published beside it, then
 * follows a change from a live source to the data-change feed. Fakes for catalogue, lots and clock
 * stand behind the live side.
 */
#include "app/connections/filling_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/connections/interim.h"
#include "internal/integrations/filling/filling_test_support.h"
#include "internal/integrations/telemedicine/simulator.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/partnerconnections/setup_connection_test_support.h"
#include "internal/store/changefeed/observed.h"

namespace kalvento::app::connections::filling_wiring_test {

namespace dashboardshop = integrations::dashboardshop;
namespace filling = integrations::filling;
namespace partnerconnections = services::partnerconnections;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;
namespace telemedicine = integrations::telemedicine;

namespace {

namespace inventory = domain::inventory;
using filling::filling_testing::DashboardRow;
using filling::filling_testing::FillingFakes;
using filling::filling_testing::kNord;
using filling::filling_testing::LotOf;
using filling::filling_testing::ManualClock;
using filling::filling_testing::Query;
using partnerconnections::testing::CodeOf;

const tenant::ID kSued = tenant::MustParse("sued");

// Joins the store with set-up records to the fakes behind the live source, since the switch needs
// both: a record to decide by and a dashboard to read from.
class SetupFillingStoreTest : public partnerconnections::testing::SetupStoreTest,
                              protected FillingFakes {};

TEST_F(SetupFillingStoreTest, ARecordForcingTheSimulatedShopServesItsLotsInsteadOfTheLive) {
  CompleteSetup(false);
  auto connection = std::make_shared<partnerconnections::SetupConnection>(Parts());
  auto pool = shoppool::NewShopPool({.now = clock_.Func(),
                                     .zone = clock::UTC(),
                                     .scope = *sourceid::Scope::FromKey(std::string(32, 's'))});
  ASSERT_TRUE(pool) << pool.error().Message();
  // The product is taken from the simulated shop's own catalogue, so that the same query can be
  // answered by both sides.
  auto simulated = std::make_shared<filling::SimulatedFilling>(pool->pool);
  auto catalogue = simulated->Snapshot(ctx_, kNord);
  ASSERT_TRUE(catalogue) << catalogue.error().Message();
  ASSERT_GT((*catalogue)->Len(), 0u);
  const inventory::CatalogProduct product = (*catalogue)->Products().front();

  // The live side gets the same product with a lot of its own. The charge LIVE-1 then tells which
  // side has answered.
  list_.Set({DashboardRow(product.id, std::string(inventory::String(product.kind)))});
  lots_->Set(product.id, {LotOf("LIVE-1", 1000)});
  // The switch asks the connection for the pharmacy's shop configuration. No change source is
  // given, as this test looks at lots alone.
  filling::SetupFilling filling(
      [connection](const ctx::Context& c, const tenant::ID& p) { return connection->Shop(c, p); },
      Live(), /*live_changes=*/nullptr, simulated);
  const inventory::BatchQuery query = Query(product.id, {product.kind});

  SaveSettings(kNord, R"({"vododedi":{"source":"demo"}})");
  auto demo = filling.Batches(ctx_, kNord, query);
  ASSERT_TRUE(demo) << demo.error().Message();
  ASSERT_FALSE(demo->empty());
  EXPECT_NE(demo->front().charge, "LIVE-1");
  // A lot that is not LIVE-1 could still follow a needless live read, so the lot reader is checked
  // too: it was never asked.
  EXPECT_TRUE(lots_->Reads().empty());

  // The switch is not built anew. The saved settings alone send the next query to the live side.
  SaveSettings(kNord, R"({"vododedi":{"source":"partner-api","partnerApiKey":"key-1"}})");
  auto live = filling.Batches(ctx_, kNord, query);
  ASSERT_TRUE(live) << live.error().Message();
  EXPECT_EQ(live->front().charge, "LIVE-1");
}

TEST_F(SetupFillingStoreTest, AttachingChoosesBySetupAndShopModeAndPublishesLiveChanges) {
  CompleteSetup(false);
  auto connection = std::make_shared<partnerconnections::SetupConnection>(Parts());
  auto vododedi =
      telemedicine::NewVododedi({.credentials = connection,
                                 .now = ManualClock().Func(),
                                 .scope = *sourceid::Scope::FromKey(std::string(32, 'v'))});
  ASSERT_TRUE(vododedi) << vododedi.error().Message();
  auto interim =
      std::make_shared<dashboardshop::SetupInterim>(dashboardshop::SetupInterimOptions{});

  Integrations live;
  live.shop_mode = shop::Mode::kPartnerAPI;
  live.vododedi = std::move(*vododedi);
  // Attaching asks only whether a prescription source is there, so a simulator serves although the
  // shop mode is live.
  auto simulator = telemedicine::NewSimulator({});
  ASSERT_TRUE(simulator) << simulator.error().Message();
  live.rx_source = std::move(*simulator);
  live.interim = interim;
  live.interim_lots = interim;
  // Without a connection there is no set-up to follow, so the dashboard source stands bare and is
  // its own change source.
  AttachFillingSource(live, nullptr, ManualClock().Func());
  auto dashboard = std::dynamic_pointer_cast<filling::DashboardFilling>(live.filling);
  ASSERT_NE(dashboard, nullptr);
  EXPECT_EQ(live.filling_changes, dashboard.get());
  EXPECT_EQ(live.filling_live, dashboard.get());
  EXPECT_EQ(live.filling_setup, nullptr);
  // A second call on the same record replaces the first choice. The test's own share keeps the
  // earlier source alive.
  AttachFillingSource(live, connection, ManualClock().Func());
  auto setup = std::dynamic_pointer_cast<filling::SetupFilling>(live.filling);
  ASSERT_NE(setup, nullptr);
  // The switch is named, its live side too, and it passes the live
  // source's change reports on.
  EXPECT_EQ(live.filling_setup, setup.get());
  ASSERT_NE(live.filling_live, nullptr);
  // The published live pointer has to name the source inside the switch, not the one from the
  // first call.
  EXPECT_EQ(live.filling_live, setup->live().get());
  EXPECT_EQ(live.filling_changes, setup.get());
  // An interim that reads lots but is not named as their source gives no
  // live filling.
  Integrations without_lots = live;
  without_lots.interim_lots = nullptr;
  AttachFillingSource(without_lots, connection, ManualClock().Func());
  EXPECT_EQ(without_lots.filling, nullptr);
  EXPECT_EQ(without_lots.filling_live, nullptr);
  EXPECT_EQ(without_lots.filling_setup, nullptr);
  // Also a copy with everything wired; the mode alone leaves it without a source.
  Integrations off = live;
  off.shop_mode = shop::Mode::kOff;
  AttachFillingSource(off, connection, ManualClock().Func());
  EXPECT_EQ(off.filling, nullptr);
  EXPECT_EQ(off.filling_changes, nullptr);

  // Changes of the bare live source reach the data-change feed through its
  // named change reports.
  list_.Set({DashboardRow("a")});
  std::shared_ptr<store::changefeed::Tracker> tracker = store::changefeed::FromStore(*st_);
  ASSERT_NE(tracker, nullptr);
  // The cursor of this read marks the position before the change, so the later read reports what
  // came after it.
  auto before = tracker->Read(ctx_, kNord, "");
  ASSERT_TRUE(before) << before.error().Message();
  std::shared_ptr<filling::DashboardFilling> bare = Live();
  // Wired before the first read, since that read is what reports the change.
  filling::WireFillingChanges(*st_, bare.get());
  ASSERT_TRUE(bare->Batches(ctx_, kNord, Query("a")));
  auto after = tracker->Read(ctx_, kNord, before->cursor);
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(after->changed, std::vector<std::string>{"inventory"});
}

}  // namespace
}  // namespace kalvento::app::connections::filling_wiring_test
