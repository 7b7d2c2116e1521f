#include "internal/integrations/orderdetails/details.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/integrations/office/office_test_support.h"
#include "internal/integrations/orderdetails/orderdetails_test_support.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/shoptest/dashboard_session.h"
#include "internal/integrations/shop/shoptest/snapshot_store.h"
#include "internal/integrations/shop/surfaces.h"

namespace kalvento::integrations::orderdetails {
namespace {

using namespace ::kalvento::integrations::office::officetest;  // NOLINT: the shared helpers
namespace inventory = domain::inventory;
namespace orders = domain::orders;
namespace shoptest = shop::shoptest;
using orderdetailstest::FakeProducts;

const orders::OrderNumber& A1() {
  static const orders::OrderNumber n = orders::ParseOrderNumber("A-1").value();
  return n;
}

shop::Line Line(std::string slug, inventory::Kind kind, shop::Num amount, shop::Num price) {
  return shop::Line{.name = "Blüte " + slug,
                    .slug = std::move(slug),
                    .kind = kind,
                    .amount = amount,
                    .price_per_gram = price};
}

TEST(OrderDetailViewTest, ShowsTheShopOrderAsItStands) {
  shop::Order order = ShopOrder("A-1", "pickupready");
  order.payment_attribute = "paypal";
  order.prescription_doc_id = "doc-7";
  order.carrier = {.shipping_method = "  ", .shipment_type = " DHL Paket ", .carrier = "dhl"};
  order.shipments = {{.tracking = "00340", .carrier = "dhl"}};
  order.shipments_known = true;
  order.customer.phone = "0221";
  order.lines = {Line("b-1", inventory::Kind::kFlower, shop::Num::Of(5), shop::Num{}),
                 Line("x", inventory::Kind::kUndeclared, shop::Num{}, shop::Num::Of(3))};
  // The order given up makes the same view as the one copied.
  for (const bool given_up : {false, true}) {
    shop::Order given = order;
    const orders::Details view =
        given_up ? OrderDetailViewOf(std::move(given)) : OrderDetailViewOf(given);
    EXPECT_EQ(view.order_number, "A-1");
    EXPECT_EQ(view.reservation_status, "pickupready");
    EXPECT_EQ(view.payment_status, "paid");
    EXPECT_EQ(view.payment_attribute, "paypal");
    EXPECT_EQ(view.prescription_status, "ok");
    EXPECT_TRUE(view.prescription_available);
    EXPECT_EQ(view.carrier, "DHL Paket");
    EXPECT_EQ(view.shipments.size(), 1u);
    EXPECT_TRUE(view.shipments_known);
    EXPECT_EQ(view.customer.phone_number, "0221");
    EXPECT_EQ(view.created_at, order.created_at);
    ASSERT_EQ(view.items.size(), 2u);
    EXPECT_EQ(view.items[0].type, "flower");
    EXPECT_EQ(view.items[0].amount, 5.0);
    EXPECT_FALSE(view.items[0].price_per_gram);
    EXPECT_EQ(view.items[1].type, "undeclared");
    EXPECT_FALSE(view.items[1].amount);
  }

  // No address fields: no address; a city alone is one.
  EXPECT_TRUE(OrderDetailViewOf(order).delivery_address.Empty());
  order.delivery.city = "Köln";
  EXPECT_FALSE(OrderDetailViewOf(order).delivery_address.Empty());
  // An unknown creation time stays unknown (the routes then leave it out).
  order.created_at = {};
  EXPECT_TRUE(clock::IsZero(OrderDetailViewOf(order).created_at));
}

// A detail reader that answers one view.
class FixedDetails final : public orders::DetailsReader {
 public:
  errs::Result<orders::Details> OrderDetails(const ctx::Context&, const tenant::ID&,
                                             const orders::OrderNumber&) override {
    if (fail) return errs::Fail(fail);
    return view;
  }
  orders::Details view{};
  errs::Error fail{};
};

orders::ItemDetails Item(std::string slug, std::string type, std::optional<double> amount,
                         std::optional<double> price = std::nullopt) {
  return orders::ItemDetails{.name = slug,
                             .slug = std::move(slug),
                             .pzn = "",
                             .type = std::move(type),
                             .amount = amount,
                             .price_per_gram = price};
}

class TrackingOrderDetailsTest : public ::testing::Test {
 protected:
  TrackingOrderDetailsTest() {
    inner_->view.order_number = "A-1";
    inner_->view.delivery_type = "DELIVERY";
    dashboard_order_ = ShopOrder("A-1", "inprocess");
    dashboard_order_.shipments = {{.tracking = "00340", .carrier = "dhl"}};
    dashboard_order_.shipments_known = true;
  }
  TrackingOrderDetails Tracking(bool demo = false, office::ShopModeFunc mode = {}) {
    return TrackingOrderDetails(
        {.source = inner_,
         .dashboard = [this](const ctx::Context&, const tenant::ID&,
                             std::string_view) -> errs::Result<shop::Order> {
           ++dashboard_reads_;
           if (dashboard_fail_) return errs::Fail(dashboard_fail_);
           return dashboard_order_;
         },
         .demo = demo,
         .shop_mode = std::move(mode)});
  }
  orders::Details Read(TrackingOrderDetails tracking) {
    auto view = tracking.OrderDetails(ctx::Background(), Nord(), A1());
    EXPECT_TRUE(view) << view.error().Message();
    return view.value_or(orders::Details{});
  }

  std::shared_ptr<FixedDetails> inner_ = std::make_shared<FixedDetails>();
  shop::Order dashboard_order_;
  errs::Error dashboard_fail_{};
  int dashboard_reads_ = 0;
};

TEST_F(TrackingOrderDetailsTest, PricesItemsWhoseDashboardLineHasTheSameAmount) {
  inner_->view.shipments_known = true;
  inner_->view.items = {Item("same", "flower", 5), Item("other", "flower", 5),
                        Item("priced", "flower", 5, 8.0), Item("twice", "extract", 5),
                        Item("unkeyed", "undeclared", 5)};
  dashboard_order_.lines = {
      Line("same", inventory::Kind::kFlower, shop::Num::Of(5), shop::Num::Of(10.5)),
      Line("other", inventory::Kind::kFlower, shop::Num::Of(4), shop::Num::Of(10.5)),
      Line("priced", inventory::Kind::kFlower, shop::Num::Of(5), shop::Num::Of(10.5)),
      Line("twice", inventory::Kind::kExtract, shop::Num::Of(5), shop::Num::Of(1)),
      Line("twice", inventory::Kind::kExtract, shop::Num::Of(5), shop::Num::Of(2)),
      Line("unkeyed", inventory::Kind::kUndeclared, shop::Num::Of(5), shop::Num::Of(3))};
  const orders::Details view = Read(Tracking());
  EXPECT_EQ(view.items[0].price_per_gram, 10.5);
  EXPECT_FALSE(view.items[1].price_per_gram);
  EXPECT_EQ(view.items[2].price_per_gram, 8.0);
  EXPECT_FALSE(view.items[3].price_per_gram);
  EXPECT_FALSE(view.items[4].price_per_gram);
  // Known shipments are kept.
  EXPECT_TRUE(view.shipments.empty());
}

TEST_F(TrackingOrderDetailsTest, ReadsTheDashboardOnlyWhenSomethingIsMissing) {
  // A shipped order with unknown shipments takes the dashboard's, even when
  // every item is priced.
  inner_->view.items = {Item("a", "flower", 5, 9.0)};
  orders::Details view = Read(Tracking());
  EXPECT_EQ(dashboard_reads_, 1);
  ASSERT_EQ(view.shipments.size(), 1u);
  EXPECT_EQ(view.shipments[0].tracking, "00340");
  EXPECT_TRUE(view.shipments_known);

  // A priced pickup order reads nothing.
  inner_->view.delivery_type = "pickup";
  Read(Tracking());
  EXPECT_EQ(dashboard_reads_, 1);

  // Neither does a demonstration installation or another shop mode; a
  // dashboard that fails or answers another order leaves the view.
  inner_->view.delivery_type = "EXPRESS";
  EXPECT_FALSE(Read(Tracking(/*demo=*/true)).shipments_known);
  EXPECT_FALSE(
      Read(Tracking(false, [](const ctx::Context&, const tenant::ID&) -> errs::Result<shop::Mode> {
        return shop::Mode::kSimulated;
      })).shipments_known);
  EXPECT_EQ(dashboard_reads_, 1);
  dashboard_fail_ = errs::New("dashboard down");
  EXPECT_FALSE(Read(Tracking()).shipments_known);
  dashboard_fail_ = {};
  dashboard_order_.number = "A-2";
  EXPECT_FALSE(Read(Tracking()).shipments_known);
  EXPECT_EQ(dashboard_reads_, 3);

  inner_->fail = errs::New("shop down");
  EXPECT_EQ(Tracking().OrderDetails(ctx::Background(), Nord(), A1()).error().Message(),
            "shop down");
}

TEST_F(TrackingOrderDetailsTest, ThePlatformsDashboardOrderCompletesTheView) {
  shoptest::PlatformOptions o;
  o.pharmacy = Nord();
  o.clock = [] { return At("2024-05-10T08:00:00Z"); };
  shop::Order listed = ShopOrder("A-1", "inprocess");
  listed.pharmacy_id = 7;
  listed.delivery_type = "DELIVERY";
  listed.lines = {
      Line("bluete-a", inventory::Kind::kFlower, shop::Num::Of(5), shop::Num::Of(10.5))};
  o.state.orders = {listed};
  shoptest::Platform platform(std::move(o));
  auto interim = shop::NewInterim({.owner = Nord(),
                                   .session = std::make_shared<shoptest::DashboardSession>(
                                       shoptest::DashboardOptionsFor(platform)),
                                   .now = [] { return At("2024-05-10T08:00:00Z"); },
                                   .dry_run = false,
                                   .rehearsing = {},
                                   .history = {},
                                   .zone = clock::UTC()});
  ASSERT_TRUE(interim) << interim.error().Message();
  inner_->view.shipments_known = true;
  inner_->view.items = {Item("bluete-a", "flower", 5)};
  TrackingOrderDetails tracking(
      {.source = inner_,
       .dashboard = [in = *interim](
                        const ctx::Context& c, const tenant::ID& pharmacy,
                        std::string_view number) { return in->Order(c, pharmacy, number); },
       .demo = false,
       .shop_mode = {}});
  const orders::Details view = Read(std::move(tracking));
  EXPECT_EQ(view.items[0].price_per_gram, 10.5);
}

inventory::Product Local(std::string partner, std::string slug, std::string pzn,
                         inventory::Kind kind = inventory::Kind::kFlower) {
  inventory::Product p;
  p.key = "k-" + slug;
  p.partner_id = std::move(partner);
  p.slug = std::move(slug);
  p.pzn = std::move(pzn);
  p.kind = kind;
  return p;
}

inventory::CatalogProduct Dashboard(std::string partner, std::string pzn,
                                    inventory::Kind kind = inventory::Kind::kFlower) {
  inventory::CatalogProduct p;
  p.partner_product_id = std::move(partner);
  p.pzn = std::move(pzn);
  p.kind = kind;
  return p;
}

TEST(ProductOrderDetailsTest, FillsMissingPZNFromLocalAndDashboardProducts) {
  auto repo = std::make_shared<FakeProducts>();
  repo->products = {Local("p-1", "bluete-1", " 0001 "), Local("  ", "bluete-2", "0002"),
                    Local("p-3", "bluete-3", "0003")};
  auto local = std::make_shared<const inventory::LocalCatalogue>(repo);
  std::vector<inventory::CatalogProduct> dashboard = {
      Dashboard("p-3", "9993"), Dashboard("d-4", "0004"), Dashboard("d-5", "0005"),
      Dashboard("d-5", "9995")};
  auto products = std::make_shared<const OrderProductSources>(
      local,
      [&](const ctx::Context&, const tenant::ID&)
          -> errs::Result<std::vector<inventory::CatalogProduct>> { return dashboard; });

  auto all = products->All(ctx::Background(), Nord());
  ASSERT_TRUE(all) << all.error().Message();
  // The dashboard product already held locally adds nothing; both d-5 come.
  ASSERT_EQ(all->size(), 6u);
  EXPECT_EQ(all->at(3).partner_id, "d-4");
  EXPECT_TRUE(all->at(3).slug.empty());

  auto inner = std::make_shared<FixedDetails>();
  orders::ItemDetails known = Item("p-3", "flower", 5);
  known.pzn = "7777";
  inner->view.items = {
      Item("p-1", "flower", 5), Item("bluete-2", "flower", 5), known,
      Item("d-4", "flower", 1), Item("d-5", "flower", 1),      Item("p-1", "extract", 1)};
  ProductOrderDetails details(inner, nullptr, products);
  auto view = details.OrderDetails(ctx::Background(), Nord(), A1());
  ASSERT_TRUE(view) << view.error().Message();
  std::vector<std::string> pzn;
  for (const orders::ItemDetails& item : view->items) pzn.push_back(item.pzn);
  EXPECT_EQ(pzn, (std::vector<std::string>{"0001", "0002", "7777", "0004", "", ""}));

  // Without the products the view stays as it was.
  repo->fail = errs::New("store down");
  view = details.OrderDetails(ctx::Background(), Nord(), A1());
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(view->items[0].pzn, "");
  EXPECT_EQ(CodeOf(products->All(ctx::Background(), Nord())), "no fault: store down");

  // An ended context is reported.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_TRUE(errs::Is(details.OrderDetails(ended, Nord(), A1()).error(), ctx::kCanceled));
}

// The catalogue the repository shares is looked up by the items' keys and
// answers as the whole catalogue does: ambiguous keys stay unmerged, and a
// new list (after a write) is seen by the next order.
TEST(ProductOrderDetailsTest, ASharedCatalogueAnswersAsTheWholeOneAndItsReplacementIsSeen) {
  auto repo = std::make_shared<FakeProducts>();
  repo->shared =
      std::make_shared<const std::vector<inventory::Product>>(std::vector<inventory::Product>{
          Local("p-1", "bluete-1", "0001"), Local("p-2", "bluete-2", "0002"),
          Local("p-2", "bluete-2b", "0022"), Local("p-3", "bluete-3", "0003")});
  auto products = std::make_shared<const OrderProductSources>(
      std::make_shared<const inventory::LocalCatalogue>(repo), nullptr);
  auto inner = std::make_shared<FixedDetails>();
  inner->view.items = {Item("p-1", "flower", 5), Item("p-2", "flower", 5), Item("p-3", "flower", 1),
                       Item("p-3", "flower", 2), Item("p-9", "flower", 1)};
  ProductOrderDetails details(inner, nullptr, products);
  const auto pzn = [&] {
    auto view = details.OrderDetails(ctx::Background(), Nord(), A1());
    EXPECT_TRUE(view) << view.error().Message();
    std::vector<std::string> out;
    if (view) {
      for (const orders::ItemDetails& item : view->items) out.push_back(item.pzn);
    }
    return out;
  };
  // p-2 is on two products and p-3 on two items: neither pairs.
  EXPECT_EQ(pzn(), (std::vector<std::string>{"0001", "", "", "", ""}));
  EXPECT_EQ(pzn(), (std::vector<std::string>{"0001", "", "", "", ""}));

  repo->shared =
      std::make_shared<const std::vector<inventory::Product>>(std::vector<inventory::Product>{
          Local("p-1", "bluete-1", "1111"), Local("p-2", "bluete-2", "0002"),
          Local("p-9", "bluete-9", "0009")});
  EXPECT_EQ(pzn(), (std::vector<std::string>{"1111", "0002", "", "", "0009"}));
}

TEST(CachedOrderDetailsTest, WithoutLocalDetailsTheCacheIsCold) {
  CachedOrderDetails none(nullptr);
  EXPECT_EQ(CodeOf(none.OrderDetails(ctx::Background(), Nord(), A1())), "data.snapshot_cold");
}

// The held details as a refresh stored them in the order cache: the order
// is read where the cache holds it, a copy awaiting its status change is
// refused, an order the cache does not hold is cold.
TEST(CachedOrderDetailsTest, ReadsTheOrderTheCacheHolds) {
  const ctx::Context c = ctx::Background();
  auto cache =
      std::make_shared<shop::OrderCache>(Nord(), clock::Now, std::chrono::nanoseconds(0),
                                         std::make_shared<shoptest::MemorySnapshotStore>());
  const clock::Instant read_at = At("2024-05-02T08:00:00Z");
  shop::Order held = ShopOrder("A-1", "new");
  held.lines = {Line("b-1", inventory::Kind::kFlower, shop::Num::Of(5), shop::Num{})};
  held.lines_read_at = read_at;
  shop::Order pending = ShopOrder("A-2", "new", /*pending=*/true);
  pending.lines_read_at = read_at;
  shop::OrderListings listings;
  for (orders::Status status : orders::AllStatuses()) listings[status.code()] = {};
  listings[orders::kStatusNew.code()] = {held, pending};
  const shop::OrderDetailSnapshot snapshot{.orders = std::vector<shop::Order>{held, pending},
                                           .reservation_numbers = std::vector<std::string>{},
                                           .fetched_at = read_at,
                                           .reservations_complete = true};
  ASSERT_TRUE(cache->StoreOrderCaches(c, Nord(), cache->lists().GenerationOf(Nord()),
                                      cache->details().GenerationOf(Nord()), listings, snapshot));

  CachedOrderDetails reader(cache);
  auto view = reader.OrderDetails(c, Nord(), A1());
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(view->order_number, "A-1");
  EXPECT_EQ(view->customer.last_name, "Muster");
  ASSERT_EQ(view->items.size(), 1u);
  EXPECT_EQ(view->items[0].slug, "b-1");
  EXPECT_EQ(view->items[0].amount, 5);
  EXPECT_EQ(CodeOf(reader.OrderDetails(c, Nord(), orders::ParseOrderNumber("A-2").value())),
            "resource.conflict");
  EXPECT_EQ(CodeOf(reader.OrderDetails(c, Nord(), orders::ParseOrderNumber("Z-9").value())),
            "data.snapshot_cold");
}

// The order cache and products the local details are made of, and the
// reader over them as the program wires it.
class DetailsStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_->shared = ProductsWith("0001");
    Hold(*cache_, "new", /*pending=*/false);
  }

  static std::shared_ptr<const std::vector<inventory::Product>> ProductsWith(std::string pzn) {
    return std::make_shared<const std::vector<inventory::Product>>(
        std::vector<inventory::Product>{Local("b-1", "bluete-1", std::move(pzn))});
  }

  // Stores A-1 in the status (marked while its change is on its way) as a
  // refresh or a status write stores it.
  void Hold(shop::OrderCache& cache, std::string status, bool pending) {
    const clock::Instant read_at = At("2024-05-02T08:00:00Z");
    shop::Order order = ShopOrder("A-1", std::move(status), pending);
    order.lines = {Line("b-1", inventory::Kind::kFlower, shop::Num::Of(5), shop::Num{})};
    order.lines_read_at = read_at;
    shop::OrderListings listings;
    for (orders::Status s : orders::AllStatuses()) listings[s.code()] = {};
    listings[orders::ParseStatus(order.status).value().code()] = {order};
    const shop::OrderDetailSnapshot snapshot{.orders = std::vector<shop::Order>{order},
                                             .reservation_numbers = std::vector<std::string>{},
                                             .fetched_at = read_at,
                                             .reservations_complete = true};
    ASSERT_TRUE(cache.StoreOrderCaches(c_, Nord(), cache.lists().GenerationOf(Nord()),
                                       cache.details().GenerationOf(Nord()), listings, snapshot));
  }

  // The status and first PZN the reader answers, or its fault's code.
  std::string Read(orders::DetailsReader& reader) {
    auto view = reader.OrderDetails(c_, Nord(), A1());
    if (!view) return CodeOf(view);
    return view->reservation_status + "/" + view->items.at(0).pzn;
  }

  const ctx::Context c_ = ctx::Background();
  std::shared_ptr<shoptest::MemorySnapshotStore> store_ =
      std::make_shared<shoptest::MemorySnapshotStore>();
  std::shared_ptr<shop::OrderCache> cache_ =
      std::make_shared<shop::OrderCache>(Nord(), clock::Now, std::chrono::nanoseconds(0), store_);
  std::shared_ptr<FakeProducts> repo_ = std::make_shared<FakeProducts>();
  std::shared_ptr<const OrderProductSources> products_ =
      std::make_shared<const OrderProductSources>(
          std::make_shared<const inventory::LocalCatalogue>(repo_), nullptr);
  std::shared_ptr<CachedOrderDetails> cached_ = std::make_shared<CachedOrderDetails>(cache_);
  ProductOrderDetails reader_{cached_, cached_.get(), products_};
};

TEST_F(DetailsStampTest, EveryChangeOfWhatTheDetailsAreMadeOfGivesANewStamp) {
  std::optional<orders::DetailsStamp> before = reader_.DetailsStampOf(c_, Nord());
  ASSERT_TRUE(before);
  EXPECT_EQ(Read(reader_), "new/0001");
  EXPECT_EQ(reader_.DetailsStampOf(c_, Nord()), before) << "a read changes nothing";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string after;
  };
  const Case cases[] = {
      {"a new snapshot held", [&] { Hold(*cache_, "inprocess", false); }, "inprocess/0001"},
      {"a status mark", [&] { Hold(*cache_, "inprocess", true); }, "resource.conflict"},
      {"an invalidation", [&] { ASSERT_TRUE(cache_->InvalidateOrders(c_, Nord())); },
       "data.snapshot_cold"},
      {"held again", [&] { Hold(*cache_, "new", false); }, "new/0001"},
      {"a new product list", [&] { repo_->shared = ProductsWith("0002"); }, "new/0002"},
      // A view made while the products could not be read is made again.
      {"a failed product read",
       [&] {
         repo_->fail = errs::New("store down");
         EXPECT_EQ(Read(reader_), "new/");
         repo_->fail = {};
       },
       "new/0002"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.change();
    std::optional<orders::DetailsStamp> after = reader_.DetailsStampOf(c_, Nord());
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(Read(reader_), k.after);
    before = std::move(after);
  }

  // After a restart the details are loaded from the store on first read.
  auto restarted =
      std::make_shared<shop::OrderCache>(Nord(), clock::Now, std::chrono::nanoseconds(0), store_);
  auto held = std::make_shared<CachedOrderDetails>(restarted);
  ProductOrderDetails again(held, held.get(), products_);
  const std::optional<orders::DetailsStamp> cold = again.DetailsStampOf(c_, Nord());
  EXPECT_EQ(Read(again), "new/0002");
  EXPECT_NE(again.DetailsStampOf(c_, Nord()), cold);
}

// Stamps named beside a source are the source's, whatever object offers
// them.
class CountedStamps final : public orders::StampedDetailsReader {
 public:
  std::optional<orders::DetailsStamp> DetailsStampOf(const ctx::Context&,
                                                     const tenant::ID&) override {
    return orders::DetailsStamp{.versions = {version}, .parts = {}};
  }
  std::uint64_t version = 7;
};

TEST_F(DetailsStampTest, TheStampsNamedBesideTheSourceAreItsStamps) {
  CountedStamps stamps;
  ProductOrderDetails details(std::make_shared<FixedDetails>(), &stamps, products_);
  const std::optional<orders::DetailsStamp> first = details.DetailsStampOf(c_, Nord());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->versions.front(), 7u);
  stamps.version = 8;
  EXPECT_NE(details.DetailsStampOf(c_, Nord()), first);
}

TEST_F(DetailsStampTest, WhatCannotBeStampedIsNot) {
  const auto dashboard =
      [](const ctx::Context&,
         const tenant::ID&) -> errs::Result<std::vector<inventory::CatalogProduct>> {
    return std::vector<inventory::CatalogProduct>{};
  };
  // The dashboard's products make a new list for each read.
  ProductOrderDetails added(
      cached_, cached_.get(),
      std::make_shared<const OrderProductSources>(
          std::make_shared<const inventory::LocalCatalogue>(repo_), dashboard));
  EXPECT_FALSE(added.DetailsStampOf(c_, Nord()));
  // A source whose stamps nobody named, however it could stamp, or no
  // local source: its details are read as they are.
  ProductOrderDetails unnamed(cached_, nullptr, products_);
  EXPECT_FALSE(unnamed.DetailsStampOf(c_, Nord()));
  EXPECT_EQ(Read(unnamed), "new/0001");
  EXPECT_FALSE(CachedOrderDetails(nullptr).DetailsStampOf(c_, Nord()));
  // No two caches show the same stamp, not even two new ones: a stamp tells
  // its cache apart without holding on to it.
  const auto fresh = [&] {
    return std::make_shared<CachedOrderDetails>(std::make_shared<shop::OrderCache>(
        Nord(), clock::Now, std::chrono::nanoseconds(0), store_));
  };
  const std::optional<orders::DetailsStamp> one = fresh()->DetailsStampOf(c_, Nord());
  const std::optional<orders::DetailsStamp> other = fresh()->DetailsStampOf(c_, Nord());
  ASSERT_TRUE(one && other);
  EXPECT_NE(*one, *other);
}

// One pass over the statuses: the unloaded are missing, the loaded add up,
// the largest window and the earliest known oldest order win.
TEST(CoverageSummaryTest, TheStatusesOfOneLoadSumUp) {
  const clock::Instant early = *clock::ParseRFC3339("2026-05-01T00:00:00Z");
  const clock::Instant late = *clock::ParseRFC3339("2026-06-01T00:00:00Z");
  const OrderCoverageReport report{
      .statuses = {
          {.status = "new",
           .loaded = true,
           .orders = 3,
           .oldest_created_at = late,
           .window_days = 30},
          {.status = "confirmed", .loaded = false},
          {.status = "inprocess",
           .loaded = true,
           .orders = 50,
           .oldest_created_at = early,
           .window_days = 90,
           .truncated = true},
          {.status = "complete", .loaded = true, .orders = 0, .window_days = 7},
      }};
  const domain::analytics::OrderCoverage summed = SummedCoverage(report);
  EXPECT_EQ(summed.orders, 53);
  EXPECT_EQ(summed.window_days, 90);
  EXPECT_EQ(summed.oldest_created_at, early);
  EXPECT_EQ(summed.truncated, std::vector<std::string>{"inprocess"});
  EXPECT_EQ(summed.missing, std::vector<std::string>{"confirmed"});
  const domain::analytics::OrderCoverage none = SummedCoverage({});
  EXPECT_TRUE(clock::IsZero(none.oldest_created_at));
  EXPECT_EQ(none.orders, 0);
  EXPECT_FALSE(CoverageSummary(nullptr).LastOrderCoverage(tenant::MustParse("nord")));
}

}  // namespace
}  // namespace kalvento::integrations::orderdetails
