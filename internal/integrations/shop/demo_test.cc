/*
 * Pins the demo catalogue and the state built from it to exact values that follow from order
 * numbers and catalogue positions. Small helpers build a state in the Berlin zone and look up
 * orders by number and lots by charge; the lookups refer into the state, so it has to outlive
 * their results. The tests cover generated content, dates that move with the requested instant,
 * month steps in local time, the refusal of a null zone and the independence of two states.
 */
#include "internal/integrations/shop/demo.h"

#include <gtest/gtest.h>

#include "internal/domain/demodata/catalog.h"

namespace kalvento::integrations::shop {
namespace {

namespace inventory = domain::inventory;
using std::chrono::hours;

// East of UTC, so a late evening instant in UTC can already belong to the next calendar day here.
const date::time_zone* Berlin() { return *clock::LoadZone("Europe/Berlin"); }

// Turns a failed build into a test failure and hands back an empty State, on which the at()
// lookups below throw.
State Demo(clock::Instant t) {
  auto s = DemoPharmacyAt(t, Berlin());
  EXPECT_TRUE(s) << s.error().Message();
  return s ? std::move(*s) : State{};
}

// n is the one-based order number, hence the shift by one; at() throws when the state has no such
// order.
const Order& OrderNo(const State& s, int n) { return s.orders.at(n - 1); }

// Null when the product has no lot with that charge; an unknown product makes at() throw instead.
const Lot* LotOf(const State& s, const std::string& product, const std::string& charge) {
  for (const Lot& l : s.lots.at(product)) {
    if (l.charge == charge) return &l;
  }
  return nullptr;
}

// Positions are checked along with content, because DemoPharmacyAt picks products by index.
TEST(DemoCatalogTest, TwentyFourProductsInTheirOrder) {
  const auto catalog = demodata::Catalog();
  // Stops the test on a wrong size, before the fixed indexes below are used.
  ASSERT_EQ(catalog.size(), 24u);
  EXPECT_EQ(catalog[0].id, "demo-product-flower");
  EXPECT_EQ(catalog[2].kind, inventory::Kind::kExtract);
  EXPECT_FALSE(catalog[2].online);
  const inventory::CatalogProduct& four = catalog[3];
  EXPECT_EQ(four.id, "demo-product-004");
  EXPECT_EQ(four.name, "Demo Blüte Auswahl 04 [TEST]");
  EXPECT_EQ(four.pzn, "00000004");
  EXPECT_EQ(four.thc, "20");
  EXPECT_EQ(four.genetics, "Indica");
  EXPECT_EQ(four.strain, "Demo Sorte 04");
  EXPECT_EQ(four.stock_available, inventory::Grams(53'000));
  // Half of this, 371, is what the lot test expects as ek_price_per_gram for lot 004.
  EXPECT_EQ(four.vk_price_per_gram, inventory::PricePerGram(742));
  const inventory::CatalogProduct& six = catalog[5];
  EXPECT_EQ(six.kind, inventory::Kind::kExtract);
  EXPECT_EQ(six.name, "Demo Extrakt Auswahl 06 [TEST]");
  EXPECT_EQ(six.genetics, "");
  EXPECT_EQ(six.producer, "Demo Labs");
  EXPECT_EQ(six.vk_price_per_gram, inventory::PricePerGram(1586));
  EXPECT_TRUE(six.irradiated);
  EXPECT_FALSE(catalog[6].online);  // product 7
  // Position 22 is product 23, whose empty stock gives lot 023 its remaining amount of zero.
  EXPECT_EQ(catalog[22].stock_available, inventory::Grams(0));
  EXPECT_EQ(clock::FormatRFC3339(demodata::ReferenceTime()), "2026-08-15T09:00:00Z");
}

TEST(DemoPharmacyTest, OrdersAndTheirProducts) {
  // Built for the reference time itself, so moving the dates changes nothing.
  const State s = Demo(demodata::ReferenceTime());
  ASSERT_EQ(s.orders.size(), 108u);
  ASSERT_EQ(s.products.size(), 24u);
  EXPECT_EQ(OrderNo(s, 12).number, "DEMO-ORDER-012-[TEST]");
  EXPECT_EQ(OrderNo(s, 12).lines[0].slug, "demo-bluete-22-1");
  // 24 orders after number 12 the product choice starts over.
  EXPECT_EQ(OrderNo(s, 36).lines[0].slug, "demo-bluete-22-1");
  EXPECT_EQ(OrderNo(s, 36).lines.size(), 2u);  // a multiple of 9
  EXPECT_EQ(OrderNo(s, 36).lines[1].slug, "demo-bluete-18-1");

  const Order& first = OrderNo(s, 1);
  EXPECT_EQ(first.id, "demo-order-001");
  EXPECT_EQ(first.customer_name, "Demo Patient A [TEST]");
  // The base row says "open"; the common pass turns that into "unpaid".
  EXPECT_EQ(first.payment, "unpaid");
  EXPECT_EQ(first.payment_attribute, "open");
  EXPECT_EQ(first.lines[0].thc, "22");  // from the catalogue
  EXPECT_EQ(first.value, Num::Of(95));
  EXPECT_EQ(OrderNo(s, 3).customer_name, "Erika Rerizazo [TEST]");
  EXPECT_EQ(OrderNo(s, 3).payment, "paid");
  // Written as "ok" in the base row and translated by the same pass.
  EXPECT_EQ(OrderNo(s, 2).prescription, "received");
  EXPECT_EQ(OrderNo(s, 2).delivery.source, domain::shipping::AddressSource::kBilling);
  // Two lines: 10 * 9.5 + 5 * 18.
  EXPECT_EQ(OrderNo(s, 2).value, Num::Of(185));

  const Order& last = OrderNo(s, 108);
  EXPECT_FALSE(last.value.IsSet());
  EXPECT_FALSE(last.lines[0].price_per_gram.IsSet());
  EXPECT_EQ(last.internal_notes, "Demo: Verkaufspreis wurde nicht übermittelt [TEST]");
  for (const Order& o : s.orders) {
    // Compared by address, which works because last refers into the same vector. Order 108 alone
    // may lack a value.
    if (&o != &last) {
      EXPECT_TRUE(o.value.IsSet()) << o.number;
    }
    EXPECT_NE(o.number.find("[TEST]"), std::string::npos);
    EXPECT_EQ(o.customer_city, "Demostadt");
    // The one status the demo leaves out.
    EXPECT_NE(o.status, "onhold_other");
  }
  const Order& generated = OrderNo(s, 13);  // 13 mod 5 = 3: 7.5 g
  EXPECT_EQ(generated.status, "confirmed");
  EXPECT_EQ(generated.delivery_type, "STANDARD");
  EXPECT_EQ(generated.carrier.shipping_method, "DHL");
  EXPECT_EQ(generated.delivery.name, "Demo Patient 013 [TEST]");
  // 7.5 * 8.9, with the price taken from the product at position 1.
  EXPECT_EQ(generated.value, Num::Of(66.75));
  // (21 - 12) % 14 = 9, which is the "new" entry of the status cycle.
  EXPECT_EQ(OrderNo(s, 21).status, "new");
  EXPECT_EQ(OrderNo(s, 21).payment, "unpaid");
}

TEST(DemoPharmacyTest, AgesFollowTheInstant) {
  const clock::Instant reference = demodata::ReferenceTime();
  const State at_reference = Demo(reference);
  EXPECT_EQ(OrderNo(at_reference, 7).created_at, reference - hours(45 * 24));
  // Neither whole days nor whole hours, so any rounding in the date shift would show up.
  const clock::Instant later = reference + hours(1000) + std::chrono::seconds(7);
  const State moved = Demo(later);
  for (std::size_t i = 0; i < moved.orders.size(); ++i) {
    // Compares ages rather than dates; they must be equal whatever instant the state is built for.
    EXPECT_EQ(moved.orders[i].created_at - later, at_reference.orders[i].created_at - reference);
  }
}

TEST(DemoPharmacyTest, LotsListingsAndExpiries) {
  // Late in a 31-day month: a month step lands on the shorter month's end.
  const clock::Instant t = *clock::ParseRFC3339("2026-03-31T22:30:00Z");  // 1 April in Berlin
  const State s = Demo(t);
  // One month back from the local date, 1 April. Counting from the UTC date, 31 March, would give
  // 28 February.
  EXPECT_EQ(LotOf(s, "demo-product-flower-2", "DEMO-NOR-001-[TEST]")->expiry, "2026-03-01");
  EXPECT_EQ(LotOf(s, "demo-product-flower", "DEMO-AUR-002-[TEST]")->expiry, "2026-05-01");
  // Position 0 without an override: 0 % 9 + 4 = 4 months after 1 April.
  EXPECT_EQ(LotOf(s, "demo-product-flower", "DEMO-AUR-001-[TEST]")->expiry, "2026-08-01");
  const State end_of_month = Demo(*clock::ParseRFC3339("2026-01-31T09:00:00Z"));
  EXPECT_EQ(LotOf(end_of_month, "demo-product-flower", "DEMO-AUR-002-[TEST]")->expiry,
            "2026-02-28");
  // One month back from January crosses into the previous year; December has 31 days, so the day
  // is kept.
  EXPECT_EQ(LotOf(end_of_month, "demo-product-flower-2", "DEMO-NOR-001-[TEST]")->expiry,
            "2025-12-31");

  const Lot* empty = LotOf(s, "demo-product-023", "DEMO-LOT-023-[TEST]");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->remaining, inventory::Grams(0));
  EXPECT_TRUE(empty->remaining_known);
  // Product 4 has no handwritten lot, so this one comes from the final loop of DemoPharmacyAt.
  const Lot* four = LotOf(s, "demo-product-004", "DEMO-LOT-004-[TEST]");
  EXPECT_EQ(four->ek_price_per_gram, inventory::PricePerGram(371));
  EXPECT_EQ(four->expiry, "2026-11-01");  // position 3: 7 months
  EXPECT_EQ(LotOf(s, "demo-product-flower-2", "DEMO-NOR-002-[TEST]")->ek_price_per_gram,
            inventory::PricePerGram(0));

  // Uses count because at() would throw for the absent key, and absence is what is being checked.
  EXPECT_EQ(s.platforms.count("demo-product-extract"), 0u);
  ASSERT_EQ(s.platforms.at("demo-product-007").size(), 1u);
  EXPECT_FALSE(s.platforms.at("demo-product-007")[0].online);
  EXPECT_FALSE(s.products[6].online);
  const auto& nord = s.platforms.at("demo-product-flower-2")[1];
  EXPECT_FALSE(nord.stock_known);
  EXPECT_TRUE(nord.price_known);
  EXPECT_EQ(DemoPharmacyAt(t, nullptr).has_value(), false);
}

// Edits one state in its orders, lots, listings and products, then checks that the other still
// holds the original values.
TEST(DemoPharmacyTest, TwoStatesShareNothing) {
  State a = Demo(demodata::ReferenceTime());
  const State b = Demo(demodata::ReferenceTime());
  a.orders[0].lines[0].name = "x";
  a.lots["demo-product-flower"][0].charge = "x";
  a.platforms["demo-product-flower"][0].online = false;
  a.products[0].name = "x";
  EXPECT_EQ(b.orders[0].lines[0].name, "Demo Blüte 22/1 [TEST]");
  EXPECT_EQ(b.lots.at("demo-product-flower")[0].charge, "DEMO-AUR-001-[TEST]");
  EXPECT_TRUE(b.platforms.at("demo-product-flower")[0].online);
  // A fresh catalogue must be unaffected too, which shows that the edit to a.products did not
  // reach the source data.
  EXPECT_EQ(demodata::Catalog()[0].name, "Demo Blüte 22/1 [TEST]");
}

}  // namespace
}  // namespace kalvento::integrations::shop
