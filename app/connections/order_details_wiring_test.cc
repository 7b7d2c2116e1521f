/*
 * Tests the order detail readers against a local partner platform and against the simulated shop.
 * The live tests open the shop through OpenShop and then compare what is read from the platform
 * directly with what a refresh leaves in the held lists. Order matters in them: before a refresh
 * the held side is cold, and the tests check that state first. The last test covers the wiring
 * itself, with and without a pool.
 */
#include "app/connections/order_details_wiring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/apptest/test_support.h"
#include "app/connections/office_test_support.h"
#include "app/connections/open_shop.h"
#include "internal/integrations/orderdetails/orderdetails_test_support.h"
#include "internal/integrations/shop/shoptest/dashboard_session.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/shoppool/seams.h"

namespace kalvento::app::connections {

namespace orderdetails = integrations::orderdetails;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;

namespace {

using namespace officetest;  // NOLINT: the shared helpers of these tests
namespace inventory = domain::inventory;
namespace shoptest = shop::shoptest;
using orderdetails::orderdetailstest::FakeProducts;

// Parsed once and returned by reference; the static lives until the program ends, so callers may
// keep the reference.
const orders::OrderNumber& A1() {
  static const orders::OrderNumber n = orders::ParseOrderNumber("A-1").value();
  return n;
}

class ShopOrderDetailsTest : public ::testing::Test {
 protected:
  // Starts the platform with the given orders and one product, then opens the shop on it. The
  // assertion inside is fatal only to this function, so a caller goes on after a failed opening.
  void Open(std::vector<shop::Order> orders) {
    shoptest::PlatformOptions o;
    o.pharmacy = Nord();
    // The platform and the shop get the same fixed instant, so neither sees the other's data as
    // older or newer than it is.
    o.clock = [] { return At("2024-05-10T08:00:00Z"); };
    o.state.orders = std::move(orders);
    inventory::CatalogProduct flower;
    flower.id = "flower-1";
    flower.name = "Blüte 22/1";
    flower.kind = inventory::Kind::kFlower;
    o.state.products.push_back(flower);
    platform_ = std::make_unique<shoptest::Platform>(std::move(o));
    const std::string key_file = dir_.Join("key");
    // The stream closes at the end of the statement, so the key is on disk before the opening
    // reads it.
    std::ofstream(key_file) << std::string(shoptest::kKey) << "\n";
    config::ShopConfig settings;
    settings.base_url = platform_->BaseURL();
    settings.api_key_file = key_file;
    auto opened = OpenShop(
        in_,
        {.pharmacy = Nord(),
         .now = [] { return At("2024-05-10T08:00:00Z"); },
         .setup = {},
         .snapshots = {},
         .shop = settings,
         .zone = clock::UTC(),
         .scope = *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 's')),
         .http = platform_->Transport(),
         .pace = [this](const ctx::Context& c, std::chrono::nanoseconds) -> errs::Result<void> {
           // Counts each wait and returns at once, so a paced pass takes no real time but can
           // still be shown to have waited.
           ++paced_;
           // A cancelled context still ends the wait with its error, as a caller expects from a
           // real one.
           if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
           return {};
         }});
    ASSERT_TRUE(opened) << opened.error().Message();
    // Built directly over the pool, so these tests see the shop's read without the tracking and
    // product layers that the wiring adds.
    details_ = std::make_shared<orderdetails::ShopOrderDetails>(in_.shop_pool);
  }

  apptest::TempDir dir_;
  std::unique_ptr<shoptest::Platform> platform_;
  Integrations in_;
  std::shared_ptr<orderdetails::ShopOrderDetails> details_;
  // The partner client's waits, answered at once.
  std::atomic<int> paced_ = 0;
};

TEST_F(ShopOrderDetailsTest, ReadsTheOrderLiveAndLooksUpTheHeldLists) {
  std::vector<shop::Order> orders;
  // Sixty orders match, more than a lookup answers. The refresh that fills
  // the held lists is the partner client's own paced pass.
  for (int i = 1; i <= 60; ++i) {
    // Closed orders: the lookup sees them, the reservations do not wait for
    // them.
    shop::Order o = ShopOrder(format::Sprintf("L-%03d", i), "complete");
    // With the counter running from 1 to 60 the numbers are L-001 to L-060, all under the same
    // platform pharmacy number as A-1 below.
    o.pharmacy_id = 7;
    orders.push_back(std::move(o));
  }
  orders.push_back(ShopOrder("A-1", "inprocess"));
  orders.back().pharmacy_id = 7;
  Open(std::move(orders));

  // Works before any refresh, because this read goes to the platform and not to the held lists.
  auto view = details_->OrderDetails(ctx::Background(), Nord(), A1());
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(view->order_number, "A-1");
  EXPECT_EQ(view->reservation_status, "inprocess");
  // A default order number is empty and is refused as invalid input, not reported as an unknown
  // order.
  EXPECT_EQ(CodeOf(details_->OrderDetails(ctx::Background(), Nord(), orders::OrderNumber())),
            "validation.required");

  // The lookup searches the held lists alone, so before the first refresh it reports a cold
  // snapshot instead of an empty result.
  EXPECT_EQ(CodeOf(details_->LookupOrders(ctx::Background(), Nord(), "l-")), "data.snapshot_cold");
  auto adapters = in_.shop_pool->Adapters(Nord());
  ASSERT_TRUE(adapters) << adapters.error().Message();
  auto refreshed = (*adapters)->Refresh(ctx::Background(), Nord());
  ASSERT_TRUE(refreshed) << refreshed.error().Message();
  // Proves that the pacing given to OpenShop reaches the client that does the refresh.
  EXPECT_GT(paced_, 0) << "the pass waits through the given pacing";
  // The lower-case text finds the upper-case numbers, so the match ignores case. A-1 does not
  // contain it.
  auto found = details_->LookupOrders(ctx::Background(), Nord(), "l-");
  ASSERT_TRUE(found) << found.error().Message();
  // Of the 60 matches 50 are returned, and the truncated flag tells the caller that others were
  // left out.
  EXPECT_EQ(found->orders.size(), 50u);
  EXPECT_TRUE(found->truncated);

  orderdetails::PoolOrderCoverage coverage(in_.shop_pool);
  std::optional<orderdetails::OrderCoverageReport> report = coverage.LastOrderCoverage(Nord());
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->statuses.empty());
  EXPECT_EQ(report->statuses[0].status, "new");
  EXPECT_TRUE(coverage.ShopFacts(Nord()));
  // Without a pool the coverage reader answers with nothing instead of failing.
  EXPECT_FALSE(orderdetails::PoolOrderCoverage(nullptr).LastOrderCoverage(Nord()));
}

// The held details read through the pool are stamped by the order cache
// the pool binds: a refresh that holds new details and an invalidation
// each give a new stamp.
TEST_F(ShopOrderDetailsTest, TheHeldDetailsThroughThePoolAreStamped) {
  shop::Order a1 = ShopOrder("A-1", "inprocess");
  a1.pharmacy_id = 7;
  Open({a1});
  auto repo = std::make_shared<FakeProducts>();
  repo->shared = std::make_shared<const std::vector<inventory::Product>>();
  // Wired after Open, since the wiring takes the pool and its ports from the record.
  WireOrderDetails(in_, {.local = std::make_shared<const inventory::LocalCatalogue>(repo),
                         .dashboard_products = {},
                         .dashboard_order = {}});
  // A plain pointer into the reader that in_.details owns; it is valid as long as that member is
  // not replaced.
  orders::StampedDetailsReader* stamped = in_.details_stamps;
  ASSERT_NE(stamped, nullptr);
  const ctx::Context c = ctx::Background();
  // There is a stamp even before anything is held, so a caller can tell the cold state from the
  // first refresh.
  const std::optional<orders::DetailsStamp> cold = stamped->DetailsStampOf(c, Nord());
  ASSERT_TRUE(cold) << "the partner shop's held details are an order cache";
  auto adapters = in_.shop_pool->Adapters(Nord());
  ASSERT_TRUE(adapters) << adapters.error().Message();
  ASSERT_TRUE((*adapters)->Refresh(c, Nord()));
  const std::optional<orders::DetailsStamp> held = stamped->DetailsStampOf(c, Nord());
  ASSERT_TRUE(held);
  EXPECT_NE(held, cold);
  auto view = in_.details->OrderDetails(c, Nord(), A1());
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(view->reservation_status, "inprocess");
  // Reading the details leaves the stamp alone. If a read changed it, a caller comparing stamps
  // would see new data each time.
  EXPECT_EQ(stamped->DetailsStampOf(c, Nord()), held);
  // The invalidation goes through the same adapters the pool bound for the refresh, so it reaches
  // the cache that gives the stamp.
  ASSERT_TRUE((*adapters)->Invalidator()->InvalidateOrders(c, Nord()));
  EXPECT_NE(stamped->DetailsStampOf(c, Nord()), held);
}

TEST(SimulatedShopOrderDetailsTest, AnOrderTheShopDoesNotKnowIsNotFound) {
  std::shared_ptr<shoppool::ShopPool> pool =
      SimulatedPool([] { return At("2026-08-15T09:00:00Z"); });
  ASSERT_NE(pool, nullptr);
  orderdetails::ShopOrderDetails details(pool);
  const tenant::ID demo = tenant::Demo();
  auto unknown = details.OrderDetails(ctx::Background(), demo, A1());
  ASSERT_FALSE(unknown);
  // The error is matched by kind as well as by text: callers need to tell an unknown order from a
  // shop that cannot be reached.
  EXPECT_TRUE(errs::Is(unknown.error(), orders::kErrNotFound)) << unknown.error().Message();
  EXPECT_EQ(unknown.error().Message(), "orders: not found");
  // Unlike on the partner platform, the lookup answers here without an explicit refresh.
  auto found = details.LookupOrders(ctx::Background(), demo, "demo-order-001");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_FALSE(found->orders.empty());
  // Takes the number from the lookup's result, so the test does not depend on how the simulated
  // shop writes it.
  auto view = details.OrderDetails(ctx::Background(), demo,
                                   orders::ParseOrderNumber(found->orders[0].order_number).value());
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(view->order_number, found->orders[0].order_number);
  EXPECT_FALSE(view->items.empty());
  // Reads the same order from the adapters' local details; the equal item count shows that both
  // ways see the same order.
  orderdetails::CachedOrderDetails cached(pool->Adapters(demo).value()->LocalOrderDetails());
  auto local = cached.OrderDetails(ctx::Background(), demo,
                                   orders::ParseOrderNumber(found->orders[0].order_number).value());
  ASSERT_TRUE(local) << local.error().Message();
  EXPECT_EQ(local->items.size(), view->items.size());
}

TEST(WireOrderDetailsTest, ChainsTheReadersOverThePool) {
  auto repo = std::make_shared<FakeProducts>();
  const OrderDetailsWiring wiring{.local = std::make_shared<const inventory::LocalCatalogue>(repo),
                                  .dashboard_products = {},
                                  .dashboard_order = {}};
  Integrations none;
  // An empty record has no pool: the live readers stay null, but the held reader is still built
  // and reports a cold snapshot because it has no local source.
  WireOrderDetails(none, wiring);
  EXPECT_EQ(none.order_details, nullptr);
  EXPECT_EQ(none.order_lookup, nullptr);
  ASSERT_NE(none.details, nullptr);
  EXPECT_EQ(CodeOf(none.details->OrderDetails(ctx::Background(), Nord(), A1())),
            "data.snapshot_cold");

  std::shared_ptr<shoppool::ShopPool> pool =
      SimulatedPool([] { return At("2026-08-15T09:00:00Z"); });
  ASSERT_NE(pool, nullptr);
  Integrations in;
  in.shop_pool = pool;
  // Sets both members by hand, as OpenShop would. The pool alone is not enough, since the held
  // reader takes its local source from the ports.
  in.shop_ports = shoppool::NewShopPorts(pool);
  WireOrderDetails(in, wiring);
  const tenant::ID demo = tenant::Demo();
  auto found = in.order_lookup->LookupOrders(ctx::Background(), demo, "demo-order-002");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_FALSE(found->orders.empty());
  const orders::OrderNumber number =
      orders::ParseOrderNumber(found->orders[0].order_number).value();
  auto live = in.order_details->OrderDetails(ctx::Background(), demo, number);
  ASSERT_TRUE(live) << live.error().Message();
  auto held = in.details->OrderDetails(ctx::Background(), demo, number);
  ASSERT_TRUE(held) << held.error().Message();
  // The live and the held chain end in different sources, so agreement on number and item count
  // shows that both were joined to the same pool.
  EXPECT_EQ(held->order_number, live->order_number);
  EXPECT_EQ(held->items.size(), live->items.size());
  EXPECT_NE(in.order_coverage, nullptr);
}

}  // namespace
}  // namespace kalvento::app::connections
