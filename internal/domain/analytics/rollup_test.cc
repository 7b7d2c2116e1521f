#include "internal/domain/analytics/rollup.h"

#include <gtest/gtest.h>

#include "internal/domain/analytics/analytics_test_support.h"

namespace kalvento::domain::analytics {
namespace {

using testing::At;
using testing::Berlin;
using testing::Day;

Item Line(std::string name, Num amount, Num price) {
  return Item{.name = std::move(name), .amount = amount, .price_per_gram = price};
}

TEST(RollupTest, EmptyDay) {
  const DayRollup r = AggregateDayRollup(Day("2024-05-01"), {});
  EXPECT_EQ(r, (DayRollup{.day = Day("2024-05-01")}));
}

TEST(RollupTest, ProductsAndShares) {
  const std::vector<Order> orders = {
      {.delivery_type = "PICKUP",
       .reservation_status = "complete",
       .items = {Line("Alpha", Num::Of(2), Num::Of(10)), Line("  Alpha ", Num::Of(1), Num::Of(10)),
                 Line("Beta", Num::Of(5), Num()), Line("Gamma", Num(), Num::Of(3))}},
      {.delivery_type = "EXPRESS",
       .reservation_status = "delivered",
       .items = {Line("Alpha", Num::Of(1.5), Num::Of(12)), Line("", Num::Of(0.5), Num::Of(4))}},
      {.number = "N-1", .delivery_type = "DELIVERY", .reservation_status = "new"},
  };
  const DayRollup r = AggregateDayRollup(Day("2024-05-01"), orders);
  const Totals& t = r.totals;
  EXPECT_EQ(t.orders, 3);
  EXPECT_EQ(t.shipping_orders, 2);
  EXPECT_EQ(r.PickupOrders(), 1);
  EXPECT_EQ(t.fulfilled_orders, 2);
  EXPECT_EQ(t.fulfilled_pickup_orders, 1);
  EXPECT_EQ(t.fulfilled_shipping_orders, 1);
  // Beta's 5 g count in the grams, not in the revenue.
  EXPECT_EQ(t.grams, 10);
  EXPECT_EQ(t.revenue, 50);
  EXPECT_EQ(t.shipping_grams, 2);
  EXPECT_EQ(t.shipping_revenue, 20);
  EXPECT_EQ(t.items, 4);
  EXPECT_EQ(t.items_without_figures, 1);
  EXPECT_EQ(t.avg_price_per_gram, 5);
  EXPECT_EQ(t.avg_order_value, 16.67);
  ASSERT_EQ(t.products.size(), 3u);
  // By grams descending: Beta 5, Alpha 4.5, unnamed 0.5. Alpha's orders
  // have no numbers: keys #0 and #1 make two distinct orders.
  EXPECT_EQ(t.products[0].name, "Beta");
  EXPECT_EQ(t.products[0].items_without_figures, 1);
  EXPECT_EQ(t.products[1], (ProductLine{.name = "Alpha",
                                        .grams = 4.5,
                                        .revenue = 48,
                                        .items = 3,
                                        .orders = 2,
                                        .avg_order_value = 24,
                                        .avg_order_grams = 2.25}));
  EXPECT_EQ(t.products[2].name, "– unbenannt –");
}

TEST(RollupTest, SameNumberIsOneOrderAndTiesSortByName) {
  const std::vector<Order> orders = {
      {.number = "A", .items = {Line("Zeta", Num::Of(1), Num::Of(1))}},
      {.number = "A", .items = {Line("Zeta", Num::Of(1), Num::Of(1))}},
      {.number = "B", .items = {Line("Eta", Num::Of(2), Num::Of(1))}},
  };
  const DayRollup r = AggregateDayRollup(Day("2024-05-01"), orders);
  ASSERT_EQ(r.totals.products.size(), 2u);
  EXPECT_EQ(r.totals.products[0].name, "Eta");
  EXPECT_EQ(r.totals.products[1].name, "Zeta");
  EXPECT_EQ(r.totals.products[1].orders, 1);
}

TEST(RollupTest, MergeSkipsZeroDaysAndJoinsProducts) {
  DayRollup a{
      .day = Day("2024-05-01"),
      .totals = {
          .orders = 2,
          .grams = 3.333,
          .revenue = 10.006,
          .shipping_orders = 1,
          .products =
              {{.name = "Alpha", .slug = "a", .grams = 2, .revenue = 8, .items = 1, .orders = 1}},
          .items = 1}};
  DayRollup b{.day = Day("2024-05-02"),
              .totals = {.orders = 1,
                         .grams = 1,
                         .revenue = 2,
                         .products = {{.name = "Alpha",
                                       .slug = "other",
                                       .grams = 1,
                                       .revenue = 2,
                                       .items = 1,
                                       .orders = 1},
                                      {.name = "Beta", .grams = 5, .orders = 1}},
                         .items = 1}};
  DayRollup zero{.totals = {.orders = 100, .grams = 100}};
  const Totals t = MergeDayRollups({a, zero, b});
  EXPECT_EQ(t.orders, 3);
  EXPECT_EQ(t.shipping_orders, 1);
  EXPECT_EQ(t.PickupOrders(), 2);
  EXPECT_EQ(t.grams, 4.33);
  EXPECT_EQ(t.revenue, 12.01);
  EXPECT_EQ(t.avg_order_value, 4);
  EXPECT_EQ(t.items, 2);
  ASSERT_EQ(t.products.size(), 2u);
  EXPECT_EQ(t.products[0].name, "Beta");
  EXPECT_EQ(t.products[1], (ProductLine{.name = "Alpha",
                                        .slug = "a",
                                        .grams = 3,
                                        .revenue = 10,
                                        .items = 2,
                                        .orders = 2,
                                        .avg_order_value = 5,
                                        .avg_order_grams = 1.5}));
}

TEST(RollupTest, PercentChange) {
  struct Case {
    double current, previous;
    Num want;
  } cases[] = {
      {10, 8, Num::Of(25)}, {0, 8, Num::Of(-100)},   {5, 0, Num()},
      {0, 0, Num::Of(0)},   {1, 3, Num::Of(-66.67)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.current << " vs " << c.previous);
    EXPECT_EQ(PercentChange(c.current, c.previous), c.want);
  }
}

TEST(RollupTest, ChannelInsightsByWeekday) {
  // 2024-06-01 is a Saturday, 2024-06-02 a Sunday.
  const std::vector<DayRollup> rollups = {
      {.day = Day("2024-06-01"), .totals = {.orders = 2, .revenue = 30, .shipping_orders = 2}},
      {.day = Day("2024-06-02"), .totals = {.orders = 1, .revenue = 10}},
      {.totals = {.orders = 50}},
  };
  const ChannelInsights in = BuildChannelInsights(rollups);
  EXPECT_EQ(in.days, 2);
  EXPECT_EQ(in.orders, 3);
  EXPECT_EQ(in.pickup, 1);
  EXPECT_EQ(in.shipping, 2);
  EXPECT_EQ(in.pickup_pct, 33);
  EXPECT_EQ(in.shipping_pct, 67);
  EXPECT_EQ(in.avg_basket, 13.33);
  const std::vector<WeekdayCount> want = {
      {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 2}, {0, 1, 0},
  };
  EXPECT_EQ(in.weekdays, want);
  EXPECT_EQ(BuildChannelInsights({}).weekdays.size(), 7u);
}

TEST(RollupTest, InsightsKeepTheTopTenProducts) {
  DayRollup r{.day = Day("2024-06-01")};
  for (int i = 0; i < 12; ++i) {
    r.totals.products.push_back(ProductLine{.name = "P" + std::to_string(i), .grams = double(i)});
  }
  const ChannelInsights in = BuildChannelInsights({r});
  ASSERT_EQ(in.top_products.size(), 10u);
  EXPECT_EQ(in.top_products.front().name, "P11");
  EXPECT_EQ(in.top_products.back().name, "P2");
}

}  // namespace
}  // namespace kalvento::domain::analytics
