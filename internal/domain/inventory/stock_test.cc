#include "internal/domain/inventory/stock.h"

#include <gtest/gtest.h>

namespace kalvento::domain::inventory {
namespace {

const date::time_zone* StockZone() { return clock::LoadZone("Europe/Berlin").value(); }
const clock::Instant kStockNow =
    clock::FromCivil(clock::Civil{2027, 1, 15, 12, 0, 0, 0}, StockZone()).value();

Batch StockLot(std::string charge, std::string slug, std::string expiry, std::int64_t initial,
               std::int64_t sold = 0, bool known = true) {
  Batch b;
  b.charge = std::move(charge);
  b.slug = std::move(slug);
  b.name = "Amnesia";
  b.expiry = std::move(expiry);
  b.initial_grams = Grams(initial);
  b.sold_grams = Grams(sold);
  b.stock_known = known;
  return b;
}

TEST(Stock, ReservationKey) {
  EXPECT_EQ(ReservationKey(" Amnesia ", "x"), "amnesia");
  EXPECT_EQ(ReservationKey("", " Kush Mints "), "kush mints");
  EXPECT_EQ(ReservationKey("  ", "Kush"), "");
}

TEST(Stock, ReservationsFillLotsFirstExpiryFirst) {
  const std::vector<Batch> lots = {StockLot("june", "amnesia", "2027-06", 5000),
                                   StockLot("may", "amnesia", "2027-05", 3000)};
  const std::vector<StockRow> rows =
      BuildStock(lots, {{"amnesia", Grams(4000)}}, kStockNow, 60, StockZone());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].charge, "may");
  EXPECT_EQ(rows[0].reserved, Grams(3000));
  EXPECT_EQ(rows[0].available, Grams(0));
  EXPECT_EQ(rows[1].charge, "june");
  EXPECT_EQ(rows[1].reserved, Grams(1000));
  EXPECT_EQ(rows[1].available, Grams(4000));
  EXPECT_EQ(rows[1].expiry_state.state, ExpiryState::kOk);
}

TEST(Stock, UnknownStockAndUnknownExpiry) {
  // Slugs 'Amnesia' and ' amnesia ' are one product. The first lot's stock
  // is unreliable, so the later one takes the reservation; the unreadable
  // expiry sorts last; an oversold lot reserves nothing and goes negative.
  std::vector<Batch> lots = {StockLot("unreliable", "Amnesia", "2027-03", 5000, 0, false),
                             StockLot("later", " amnesia ", "2027-04", 2000),
                             StockLot("unknown", "amnesia", "bald", 1000),
                             StockLot("oversold", "amnesia", "2027-02", 1000, 1500),
                             StockLot("other", "kush", "2026-12", 1000)};
  lots[1].ek_price_per_gram = PricePerGram(1234);
  lots[1].initial_grams = Grams(2500);
  const std::vector<StockRow> rows =
      BuildStock(lots, {{"amnesia", Grams(3000)}}, kStockNow, 60, StockZone());
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> order;
  for (const StockRow& r : rows) order.push_back(r.charge);
  EXPECT_EQ(order,
            (std::vector<std::string>{"oversold", "unreliable", "later", "unknown", "other"}));
  EXPECT_EQ(rows[0].reserved, Grams(0));
  EXPECT_EQ(rows[0].available, Grams(-500));
  EXPECT_EQ(rows[0].expiry_state.state, ExpiryState::kSoon);
  EXPECT_EQ(rows[1].reserved, Grams(0));
  EXPECT_EQ(rows[2].reserved, Grams(2500));
  EXPECT_TRUE(rows[2].value_known);
  EXPECT_EQ(rows[2].value_ek, Cents(3085));
  EXPECT_EQ(rows[3].reserved, Grams(500));
  EXPECT_FALSE(rows[3].value_known);
  EXPECT_FALSE(rows[3].expiry_state.Known());
  EXPECT_EQ(rows[4].charge, "other");
  EXPECT_EQ(rows[4].expiry_state.state, ExpiryState::kExpired);
}

StockRow Row(std::string slug, std::string name, std::int64_t available) {
  StockRow r;
  r.slug = std::move(slug);
  r.name = std::move(name);
  r.available = Grams(available);
  return r;
}

TEST(Stock, ReorderCoverageAroundTheReorderDays) {
  struct Case {
    std::int64_t available;
    bool listed;
    std::int64_t coverage;
    std::int64_t suggested;
  } cases[] = {
      {650, true, 19, 100},
      {690, true, 20, 0},
      {700, false, 0, 0},
      {-1000, true, -30, 1700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    const std::vector<StockRow> rows = {Row("amnesia", "Amnesia", c.available)};
    const auto got = ReorderSuggestions(rows, {{"amnesia", Grams(1000)}}, 30, 21);
    ASSERT_EQ(got.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    EXPECT_EQ(got[0].coverage_days, c.coverage);
    EXPECT_EQ(got[0].suggested_grams, Grams(c.suggested));
    EXPECT_TRUE(got[0].coverage_bounded);
  }
}

TEST(Stock, ReorderGroupsAndOrder) {
  const std::vector<StockRow> rows = {Row("a", "A first", 300), Row("b", "B", 100),
                                      Row("A", "A second", 300), Row("c", "C no sales", 0)};
  const GramsByKey sold = {{"a", Grams(1000)}, {"b", Grams(1000)}, {"ghost", Grams(5000)}};
  const auto got = ReorderSuggestions(rows, sold, 30, 21);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (ReorderSuggestion{"b", "B", Grams(100), Grams(1000), 3, true, Grams(600)}));
  EXPECT_EQ(got[1],
            (ReorderSuggestion{"a", "A first", Grams(600), Grams(1000), 18, true, Grams(100)}));
  EXPECT_THROW(ReorderSuggestions(rows, sold, 0, 21), errs::Panic);
}

CatalogProduct Pickable(std::string id, std::string name, Kind kind, std::int64_t free,
                        bool free_known, std::int64_t available = 0, bool known = false) {
  CatalogProduct p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.kind = kind;
  p.stock_free = Grams(free);
  p.stock_free_known = free_known;
  p.stock_available = Grams(available);
  p.stock_known = known;
  return p;
}

TEST(Stock, PickProductionProducts) {
  const std::vector<CatalogProduct> products = {
      Pickable("1", "Öl A", Kind::kExtract, 10, true),
      Pickable("2", "Ol A", Kind::kFlower, 10, true),
      Pickable("3", "Banana", Kind::kFlower, 0, true, 5000, true),  // free stock decides
      Pickable("4", "Apple", Kind::kFlower, 0, false, 1, true),
      Pickable("5", "Zeta", Kind::kUndeclared, 10, true),
      // Nobody knows its stock: it stays offered.
      Pickable("6", "Nothing known", Kind::kFlower, 0, false),
      Pickable("8", "Ol A", Kind::kFlower, 10, true),
      Pickable("7", "Ol A", Kind::kFlower, 10, true),
  };
  const ProductionPick pick = PickProductionProducts(products);
  std::vector<std::string> ids;
  for (const CatalogProduct& p : pick.products) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "6", "2", "7", "8", "1"}));
  EXPECT_EQ(pick.eligible, 6);
  EXPECT_FALSE(pick.truncated);

  std::vector<CatalogProduct> many;
  for (int i = 0; i < 1001; ++i) {
    many.push_back(
        Pickable(std::to_string(i), "P" + std::to_string(10000 + i), Kind::kFlower, 1, true));
  }
  const ProductionPick capped = PickProductionProducts(many);
  EXPECT_EQ(capped.products.size(), 1000u);
  EXPECT_EQ(capped.eligible, 1001);
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.products.back().id, "999");
}

}  // namespace
}  // namespace kalvento::domain::inventory
