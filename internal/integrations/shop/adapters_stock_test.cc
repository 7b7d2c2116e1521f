/*
 * Runs the stock adapters against the shop simulator, with a catalogue cache over an in-memory
 * store, so that cache, stored snapshot and shop state can each be inspected after a call. The
 * fixture wires these anew for each of its tests; the catalogue starts cold, and tests that need
 * products refresh it first. A wrapper around the simulator's lots fails the reads of chosen
 * products and records which were asked for. The reservation test does without the fixture and
 * feeds held orders through its own fake.
 */
#include "internal/integrations/shop/adapters_stock.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal/integrations/shop/shoptest/catalog_store.h"
#include "internal/integrations/shop/simulator.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {
namespace stocktest {

namespace inventory = domain::inventory;

const tenant::ID kPharmacy = tenant::Parse("apotheke-1").value();
// A fixed time, so that the fetch time in the store can be compared exactly.
const clock::Instant kNow = clock::Instant(std::chrono::hours(24 * 20000));

// Amounts are in thousandths of a gram: 5000 stands for 5 g.
Lot LotOf(std::string charge, std::int64_t mg) {
  return {.charge = std::move(charge),
          .expiry = "2027-01",
          .remaining = inventory::Grams(mg),
          .remaining_known = true,
          .ek_price_per_gram = inventory::PricePerGram(400)};
}

// Only p1 is online, so a test can see it switched off, and only p2 is an extract, so a filter by
// kind has one hit. The order of products and lots here is the order of charges the batch tests
// expect.
State Shop() {
  State s;
  s.products = {
      {.id = "p1",
       .name = "Blüte A",
       .slug = "bluete-a",
       .kind = inventory::Kind::kFlower,
       .online = true},
      {.id = "p2", .name = "Extrakt B", .slug = "extrakt-b", .kind = inventory::Kind::kExtract},
      {.id = "p3", .name = "Blüte C", .slug = "bluete-c", .kind = inventory::Kind::kFlower}};
  s.lots["p1"] = {LotOf("L1", 5000), LotOf("L2", 2500)};
  s.lots["p2"] = {LotOf("E1", 1000)};
  s.lots["p3"] = {LotOf("C1", 700)};
  return s;
}

// The simulator's lots, except for the products told to fail.
class FailingLots final : public LotSource {
 public:
  explicit FailingLots(std::shared_ptr<LotSource> next) : next_(std::move(next)) {}
  errs::Result<std::vector<Lot>> Lots(const ctx::Context& c, const tenant::ID& pharmacy,
                                      std::string_view product_id, inventory::Kind kind) override {
    // Recorded before the read can fail, so the list also names failed products, and an empty list
    // proves that no lot was asked for.
    asked.emplace_back(product_id);
    if (failing.contains(std::string(product_id))) {
      return errs::Fail(apperr::New("partner.unreachable"));
    }
    return next_->Lots(c, pharmacy, product_id, kind);
  }
  std::set<std::string> failing;
  std::vector<std::string> asked;

 private:
  std::shared_ptr<LotSource> next_;
};

class StockAdaptersTest : public ::testing::Test {
 protected:
  StockAdaptersTest() {
    auto sim = NewSimulator(kPharmacy, Shop(), [] { return kNow; });
    // Shared because the lot wrapper keeps the simulator as its source, while the catalogue
    // adapter only borrows it by reference.
    sim_ = std::shared_ptr<Simulator>(std::move(*sim));
    cache_ = std::make_shared<inventory::CatalogCache>([] { return kNow; }, std::chrono::seconds(0),
                                                       store_);
    catalogue_ = std::make_shared<CatalogueAdapter>(*sim_, *cache_);
    lots_ = std::make_shared<FailingLots>(sim_);
  }

  // An error is recorded as a test failure and gives an empty list, so the result is not
  // dereferenced without a value.
  std::vector<std::string> ChargesOf(const inventory::BatchQuery& query) {
    BatchAdapter batches(catalogue_, lots_);
    auto got = batches.Batches(c_, kPharmacy, query);
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<std::string> out;
    if (got) {
      for (const inventory::Batch& b : *got) out.push_back(b.charge);
    }
    return out;
  }

  const ctx::Context c_ = ctx::Background();
  // Initialised here, and so before the constructor body, which hands it to the cache.
  std::shared_ptr<shoptest::MemoryCatalogStore> store_ =
      std::make_shared<shoptest::MemoryCatalogStore>();
  // Members are destroyed in reverse order: catalogue_ holds bare references to the simulator and
  // the cache and has to be declared after both.
  std::shared_ptr<Simulator> sim_;
  std::shared_ptr<inventory::CatalogCache> cache_;
  std::shared_ptr<CatalogueAdapter> catalogue_;
  std::shared_ptr<FailingLots> lots_;
};

TEST_F(StockAdaptersTest, CatalogueIsColdUntilRefreshedAndThenStored) {
  EXPECT_TRUE(apperr::HasCode(catalogue_->Snapshot(c_, kPharmacy).error(), "data.snapshot_cold"));
  ASSERT_TRUE(catalogue_->Refresh(c_, kPharmacy));
  auto got = catalogue_->Snapshot(c_, kPharmacy);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)->Len(), 3u);
  auto stored = store_->Stored(kPharmacy);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->products.size(), 3u);
  EXPECT_EQ(stored->fetched_at, kNow);
  // A missing tenant is refused as unknown and not reported as cold, although a catalogue is held
  // by now.
  EXPECT_TRUE(apperr::HasCode(catalogue_->Snapshot(c_, tenant::ID{}).error(), "tenant.unknown"));

  // A shop without products makes the refresh fail; it does not count as an empty catalogue.
  auto empty = NewSimulator(kPharmacy, State{}, [] { return kNow; });
  CatalogueAdapter nothing(**empty, *cache_);
  EXPECT_TRUE(
      apperr::HasCode(nothing.Refresh(c_, kPharmacy).error(), "inventory.catalog_unavailable"));
}

TEST_F(StockAdaptersTest, AvailabilityWriteMakesTheCatalogueColdUntilRefresh) {
  ASSERT_TRUE(catalogue_->Refresh(c_, kPharmacy));
  CatalogueMutationWriter writer(*sim_, *cache_);
  inventory::AvailabilityChange change;
  change.product_id = "p1";
  change.availability = inventory::Availability::kNotAvailable;
  change.price_per_gram = inventory::PricePerGram(1200);
  ASSERT_TRUE(writer.SetAvailability(c_, kPharmacy, change));

  // Both the held and the stored copy must be gone. With the stored one left, Snapshot would fall
  // back to it and still show p1 as online.
  EXPECT_TRUE(apperr::HasCode(catalogue_->Snapshot(c_, kPharmacy).error(), "data.snapshot_cold"));
  EXPECT_FALSE(store_->Stored(kPharmacy));
  ASSERT_TRUE(catalogue_->Refresh(c_, kPharmacy));
  auto got = catalogue_->Snapshot(c_, kPharmacy);
  ASSERT_TRUE(got);
  // The first product is still p1. Its new state comes from the shop, which shows that the write
  // reached the simulator.
  EXPECT_FALSE((*got)->Products()[0].online);
  EXPECT_EQ((*got)->Products()[0].vk_price_per_gram.value(), 1200);
}

TEST_F(StockAdaptersTest, AvailabilityWriteIsRefusedWhenTheSnapshotCannotBeDeleted) {
  ASSERT_TRUE(catalogue_->Refresh(c_, kPharmacy));
  // Fails the deletion alone; the other store operations go on working.
  store_->set_hook([](std::string_view op) -> errs::Result<void> {
    if (op == "DeleteCatalogSnapshot") return errs::Fail(errs::New("disk full"));
    return {};
  });
  CatalogueMutationWriter writer(*sim_, *cache_);
  inventory::AvailabilityChange change;
  change.product_id = "p1";
  change.availability = inventory::Availability::kNotAvailable;
  change.price_per_gram = inventory::PricePerGram(1200);
  // The store's plain error has no code of its own and reaches the caller as internal.error.
  EXPECT_TRUE(
      apperr::HasCode(writer.SetAvailability(c_, kPharmacy, change).error(), "internal.error"));
  // Asks the simulator directly, past the cache: p1 is still online, so the failed deletion
  // stopped the write before the shop. In the other order the shop would have changed while the
  // stored snapshot kept the old availability.
  auto products = sim_->Products(c_, kPharmacy);
  ASSERT_TRUE(products);
  EXPECT_TRUE((*products)[0].online);
}

TEST_F(StockAdaptersTest, StockAdjustmentLeavesTheCatalogueHeld) {
  ASSERT_TRUE(catalogue_->Refresh(c_, kPharmacy));
  // Taken after the refresh as a baseline, so that only deletions caused by the adjustment count.
  const int deletes = store_->calls("DeleteCatalogSnapshot");
  CatalogueMutationWriter writer(*sim_, *cache_);
  inventory::StockAdjustment adjustment;
  adjustment.product_id = "p1";
  adjustment.charge = "L1";
  adjustment.quantity = inventory::Grams(1000);
  adjustment.reason = 1;
  ASSERT_TRUE(writer.AdjustStock(c_, kPharmacy, adjustment));
  EXPECT_TRUE(catalogue_->Snapshot(c_, kPharmacy));
  EXPECT_EQ(store_->calls("DeleteCatalogSnapshot"), deletes);
  auto lots = sim_->Lots(c_, kPharmacy, "p1", inventory::Kind::kFlower);
  ASSERT_TRUE(lots);
  // The quantity is the new amount and not a difference: L1 goes from 5000 to 1000, where
  // subtracting would leave 4000.
  EXPECT_EQ((*lots)[0].remaining.value(), 1000);
}

TEST_F(StockAdaptersTest, BatchesOfTheCatalogue) {
  ASSERT_TRUE(catalogue_->Refresh(c_, kPharmacy));
  // Catalogue order first, then the order of the lots within each product.
  EXPECT_EQ(ChargesOf({}), (std::vector<std::string>{"L1", "L2", "E1", "C1"}));
  // An unknown product is an empty result and no error, as no lot read was tried for it.
  EXPECT_EQ(ChargesOf({.product_id = "nope"}), std::vector<std::string>{});
  EXPECT_EQ(ChargesOf({.kinds = {inventory::Kind::kExtract}}), std::vector<std::string>{"E1"});

  BatchAdapter batches(catalogue_, lots_);
  auto all = batches.Batches(c_, kPharmacy, {});
  ASSERT_TRUE(all);
  const inventory::Batch& first = (*all)[0];
  EXPECT_EQ(first.slug, "bluete-a");
  EXPECT_EQ(first.name, "Blüte A");
  EXPECT_EQ(first.expiry, "2027-01");
  EXPECT_EQ(first.initial_grams.value(), 5000);
  EXPECT_EQ(first.sold_grams.value(), 0);
  EXPECT_TRUE(first.stock_known);
  EXPECT_EQ(first.ek_price_per_gram.value(), 400);

  // The same failure has two outcomes: asked for everything, p1 is merely missing from the list;
  // asked for p1 alone, its error is the answer.
  lots_->failing = {"p1"};
  EXPECT_EQ(ChargesOf({}), (std::vector<std::string>{"E1", "C1"}));
  EXPECT_TRUE(apperr::HasCode(batches.Batches(c_, kPharmacy, {.product_id = "p1"}).error(),
                              "partner.unreachable"));
  // With no product readable, an empty list would look like a pharmacy without stock, so the error
  // has to come through.
  lots_->failing = {"p1", "p2", "p3"};
  EXPECT_TRUE(apperr::HasCode(batches.Batches(c_, kPharmacy, {}).error(), "partner.unreachable"));
}

TEST_F(StockAdaptersTest, BatchesNeedTheCatalogue) {
  BatchAdapter batches(catalogue_, lots_);
  EXPECT_TRUE(apperr::HasCode(batches.Batches(c_, kPharmacy, {}).error(), "data.snapshot_cold"));
  // The catalogue is read first, and a cold one ends the call before any lot read.
  EXPECT_TRUE(lots_->asked.empty());
}

// Held reservation orders answered as they are.
class Reserving final : public LocalOrderDetails {
 public:
  // ReservedGrams reads only the reservation list; this override just completes the interface.
  errs::Result<Order> LocalOrder(const ctx::Context&, const tenant::ID&,
                                 std::string_view) override {
    return errs::Fail(apperr::New("data.snapshot_cold"));
  }
  errs::Result<std::vector<Order>> LocalReservationOrders(const ctx::Context&,
                                                          const tenant::ID&) override {
    if (error) return errs::Fail(error);
    return orders;
  }
  std::vector<Order> orders;
  errs::Error error;
};

TEST(ReservationAdapterTest, SumsTheLinesByReservationKey) {
  const ctx::Context c = ctx::Background();
  auto held = std::make_shared<Reserving>();
  Order a;
  a.number = "A-1";
  // The slugs "Bluete-A " and "bluete-a" meet in one key after trimming and lower-casing, though
  // the names differ: 1500 + 2000 = 3500. Without a slug the name is the key, normalised the same
  // way, and 0.25 g gives 250.
  a.lines = {{.name = "Blüte A", .slug = "Bluete-A ", .amount = Num::Of(1.5)},
             {.name = "  Ohne Slug ", .amount = Num::Of(0.25)}};
  Order b;
  b.number = "A-2";
  b.lines = {{.name = "anders", .slug = "bluete-a", .amount = Num::Of(2)}};
  held->orders = {a, b};
  ReservationAdapter adapter(held.get());
  auto got = adapter.ReservedGrams(c, kPharmacy);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at("bluete-a").value(), 3500);
  EXPECT_EQ(got->at("ohne slug").value(), 250);

  // This line has no amount. Its key x is shared with no other line, and still the whole result is
  // refused and not just that key.
  held->orders[1].lines.push_back({.name = "Unbekannt", .slug = "x"});
  auto incomplete = adapter.ReservedGrams(c, kPharmacy);
  ASSERT_FALSE(incomplete);
  EXPECT_TRUE(apperr::HasCode(incomplete.error(), "data.reservations_incomplete"));

  // The incomplete line is still held, so getting this error shows that a failed read is reported
  // before any line is looked at.
  held->error = apperr::New("data.snapshot_cold");
  EXPECT_EQ(adapter.ReservedGrams(c, kPharmacy).error().node(), held->error.node());
  EXPECT_TRUE(apperr::HasCode(ReservationAdapter(nullptr).ReservedGrams(c, kPharmacy).error(),
                              "data.snapshot_cold"));
}

}  // namespace stocktest
}  // namespace kalvento::integrations::shop
