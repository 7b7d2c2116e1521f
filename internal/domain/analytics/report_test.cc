#include "internal/domain/analytics/report.h"

#include <gtest/gtest.h>

namespace kalvento::domain::analytics {
namespace {

Item Line(double amount, double price, std::string key = "") {
  return Item{.key = std::move(key), .amount = Num::Of(amount), .price_per_gram = Num::Of(price)};
}

TEST(ReportTest, StatusTable) {
  EXPECT_EQ(StatusOf("delivered"), ReservationStatus::kDelivered);
  EXPECT_EQ(StatusOf("Delivered"), ReservationStatus::kUnknown);
  EXPECT_EQ(StatusOf(" new"), ReservationStatus::kUnknown);
  EXPECT_EQ(StatusOf("unbekannt"), ReservationStatus::kUnknown);
  EXPECT_EQ(StatusOf("onhold_other"), ReservationStatus::kOnHoldOther);
  EXPECT_EQ(String(ReservationStatus::kUnknown), "unbekannt");
  EXPECT_EQ(String(static_cast<ReservationStatus>(14)), "");
  EXPECT_TRUE(IsFulfilled(ReservationStatus::kComplete));
  EXPECT_FALSE(IsFulfilled(ReservationStatus::kCanceled));
  EXPECT_EQ(String(Mode::kPartnerAPI), "partner-api");
  EXPECT_EQ(String(static_cast<Mode>(0)), "demo");
}

TEST(ReportTest, ChannelAndCarrier) {
  struct Case {
    std::string delivery;
    CarrierFields fields;
    Channel channel;
    Carrier carrier;
    std::string text;
  } cases[] = {
      {"pickup", {}, Channel::kPickup, Carrier::kNone, ""},
      {"MACHINE", {}, Channel::kPickup, Carrier::kNone, ""},
      {" PICKUP", {}, Channel::kUnknown, Carrier::kNone, ""},
      {"", {}, Channel::kUnknown, Carrier::kNone, ""},
      {"Express",
       {.carrier = " DHL Express "},
       Channel::kShipping,
       Carrier::kDHLExpress,
       "DHL Express"},
      {"DELIVERY",
       {.shipping_method = "  ", .shipment_type = "dhl paket"},
       Channel::kShipping,
       Carrier::kDHL,
       "dhl paket"},
      {"standard", {.shipping_kind = "Standard"}, Channel::kShipping, Carrier::kDHL, "Standard"},
      {"EXPRESSPLUS", {.delivery_service = "GO!"}, Channel::kShipping, Carrier::kOther, "GO!"},
      {"STANDARD", {}, Channel::kShipping, Carrier::kOther, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delivery);
    const ChannelResult got =
        ChannelOf(Order{.delivery_type = c.delivery, .carrier_fields = c.fields});
    EXPECT_EQ(got.channel, c.channel);
    EXPECT_EQ(got.carrier, c.carrier);
    EXPECT_EQ(got.carrier_text, c.text);
  }
}

TEST(ReportTest, CatalogDropsConflictingTokens) {
  const Catalog catalog = NewCatalog({
      {.key = "k1", .pzn = "123", .purchase_price = Num::Of(5)},
      {.key = "k2", .pzn = "123", .purchase_price = Num::Of(6)},
      {.key = "k3", .pzn = "123", .purchase_price = Num::Of(5)},
      {.key = "k4", .slug = "s4", .purchase_price = Num()},
      {.key = "k5", .slug = "same", .purchase_price = Num::Of(7)},
      {.key = "k6", .slug = "same", .purchase_price = Num::Of(7)},
  });
  EXPECT_FALSE(catalog.PurchasePrice(Item{.pzn = "123"}).IsSet());
  EXPECT_EQ(catalog.PurchasePrice(Item{.pzn = "123", .slug = "same"}), Num::Of(7));
  EXPECT_EQ(catalog.PurchasePrice(Item{.key = "k2"}), Num::Of(6));
  EXPECT_EQ(catalog.PurchasePrice(Item{.key = "k3"}), Num::Of(5));
  EXPECT_FALSE(catalog.PurchasePrice(Item{.key = "k4", .slug = "s4"}).IsSet());
  // The key decides when it is known, whatever the PZN would say.
  EXPECT_EQ(catalog.PurchasePrice(Item{.key = "k1", .pzn = "k2"}), Num::Of(5));
  // An unknown key passes on to the PZN.
  EXPECT_EQ(catalog.PurchasePrice(Item{.key = "nope", .pzn = "k2"}), Num::Of(6));
}

TEST(ReportTest, NoOrders) {
  const Aggregate a = AggregateOrders({}, Catalog());
  EXPECT_EQ(a, Aggregate());
  EXPECT_FALSE(a.margin.avg_pct.IsSet());
}

TEST(ReportTest, AggregateCountsAndRoundsOnce) {
  const Catalog catalog = NewCatalog({{.key = "A", .purchase_price = Num::Of(6)}});
  const std::vector<Order> orders = {
      {.number = "1",
       .delivery_type = "PICKUP",
       .reservation_status = "complete",
       .payment_status = "paid",
       .items = {Line(2.5, 10, "A"), Line(1, 8)}},
      {.number = "2",
       .delivery_type = "EXPRESS",
       .carrier_fields = {.carrier = "DHL"},
       .reservation_status = "Delivered",
       .payment_status = "open",
       .items = {Item{.amount = Num::Of(5)}}},
      {.number = "3", .delivery_type = "x", .reservation_status = "", .payment_status = ""},
  };
  const Aggregate a = AggregateOrders(orders, catalog);
  EXPECT_EQ(a.orders, 3);
  EXPECT_EQ(a.unrecognised_status_orders, 1);
  EXPECT_EQ(a.orders_without_items, 1);
  EXPECT_EQ(a.items_without_figures, 1);
  EXPECT_EQ(a.items, 2);
  EXPECT_EQ(a.grams, 3.5);
  EXPECT_EQ(a.revenue.total, 33);
  EXPECT_TRUE(a.revenue.partial);
  EXPECT_EQ(a.payment.paid_orders, 1);
  EXPECT_EQ(a.payment.open_orders, 1);
  EXPECT_EQ(a.payment.other_orders, 1);
  EXPECT_EQ(a.payment.paid_revenue, 33);
  EXPECT_EQ(a.margin.total, 10);
  EXPECT_EQ(a.margin.basis, 25);
  EXPECT_EQ(a.margin.avg_pct, Num::Of(40));
  EXPECT_EQ(a.channel.pickup, 1);
  EXPECT_EQ(a.channel.shipping, 1);
  EXPECT_EQ(a.channel.unknown, 1);
  EXPECT_EQ(a.channel.dhl, 1);
  // "unbekannt" holds two orders (Delivered and empty), "complete" one.
  ASSERT_EQ(a.by_status.size(), 2u);
  EXPECT_EQ(a.by_status[0], (StatusCount{ReservationStatus::kUnknown, 2}));
  EXPECT_EQ(a.by_status[1], (StatusCount{ReservationStatus::kComplete, 1}));
  EXPECT_EQ(a.averages.basis, 1);
  EXPECT_EQ(a.averages.coverage_pct, 33.33);
  EXPECT_EQ(a.averages.revenue_per_order, 33);
  EXPECT_EQ(a.averages.items_per_order, 2);
}

TEST(ReportTest, PotsSplitTheRoundedTotal) {
  const std::vector<Order> orders = {
      {.payment_status = "paid", .items = {Line(1, 10.005)}},
      {.payment_status = "open", .items = {Line(1, 20.004)}},
      {.payment_status = "refunded", .items = {Line(1, 30.003)}},
  };
  const Aggregate a = AggregateOrders(orders, Catalog());
  EXPECT_EQ(a.payment.paid_revenue, 10.01);
  EXPECT_EQ(a.payment.open_revenue, 20.00);
  EXPECT_EQ(a.payment.other_revenue, 30.00);
  EXPECT_EQ(a.revenue.total, 60.01);
  const Report r = BuildReport(orders, Catalog(), static_cast<Mode>(0), clock::kZeroInstant);
  EXPECT_EQ(r.mode, Mode::kDemo);
}

}  // namespace
}  // namespace kalvento::domain::analytics
