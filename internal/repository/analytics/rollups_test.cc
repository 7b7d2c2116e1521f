/*
 * Checks the day rollup repository against the store set up by LayeredStoreTest. The tests save
 * through Rollups and compare the raw document, or write raw text beside it and check what a read
 * makes of it. Reads are repeated where the kept decoding could give a different answer from the
 * stored record. Pruning is tested at the exact edge of its range, across more than one page, and
 * with ids and tenants it must leave alone.
 */
#include "internal/repository/analytics/rollups.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::analytics {

namespace an = ::kalvento::domain::analytics;
namespace {

an::DayKey Day(std::string_view text) { return an::ParseDayKey(text).value(); }

// The figures agree with each other: 99.9 / 10.5 is about 9.51 per gram, 99.9 / 3 is 33.3 per
// order and 10.5 / 3 is 3.5 grams per order. The repository stores the averages as given and does
// not work them out. "Beta" carries just a name, to show which empty members are written.
an::DayRollup Sample() {
  return an::DayRollup{.day = Day("2024-03-05"),
                       .totals = {.orders = 3,
                                  .grams = 10.5,
                                  .revenue = 99.9,
                                  .fulfilled_orders = 2,
                                  .fulfilled_shipping_orders = 1,
                                  .fulfilled_pickup_orders = 1,
                                  .shipping_orders = 2,
                                  .shipping_revenue = 40,
                                  .shipping_grams = 4.25,
                                  .products = {{.name = "Alpha",
                                                .slug = "alpha",
                                                .thc = "22%",
                                                .grams = 10.5,
                                                .revenue = 99.9,
                                                .items = 3,
                                                .items_without_figures = 1,
                                                .orders = 3,
                                                .avg_order_value = 33.3,
                                                .avg_order_grams = 3.5},
                                               {.name = "Beta"}},
                                  .avg_price_per_gram = 9.51,
                                  .avg_order_value = 33.3,
                                  .items = 3,
                                  .items_without_figures = 1}};
}

// Gives each test a fresh Rollups, and so an empty set of kept decodings, on the base fixture's
// store.
class RollupsTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // The base may have skipped or failed, and GoogleTest does not leave this function by itself,
    // so st_ must not be dereferenced then.
    if (IsSkipped() || HasFatalFailure()) return;
    rollups_ = std::make_unique<Rollups>(*st_);
  }
  void TearDown() override {
    // The repository holds a reference to the store and so goes before the base tears it down.
    rollups_.reset();
    LayeredStoreTest::TearDown();
  }
  // Writes the text as it stands, past EncodeDayRollup, so that old, damaged or mismatched records
  // can be set up.
  void Put(std::string_view id, std::string_view payload) {
    PutRaw(pharmacy_, collection_, id, payload);
  }
  // Any failed read counts as not stored, whatever its cause.
  bool Stored(std::string_view id) {
    return static_cast<bool>(st_->Documents().Get(ctx_, pharmacy_, collection_, id));
  }

  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  // Must name the same collection as RollupCollection, or raw records would land where the
  // repository does not look.
  const store::Collection collection_ = store::ParseCollection("day-rollups").value();
  std::unique_ptr<Rollups> rollups_;
};

TEST_F(RollupsTest, SavedRollupReadsBackAsStored) {
  ASSERT_TRUE(rollups_->SaveDayRollup(ctx_, pharmacy_, Sample()));
  auto got = rollups_->DayRollupOf(ctx_, pharmacy_, Day("2024-03-05"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->first);
  EXPECT_EQ(got->second, Sample());
  auto raw = st_->Documents().Get(ctx_, pharmacy_, collection_, "analytics-day:2024-03-05");
  ASSERT_TRUE(raw);
  // Comparing the whole text pins the member names, their order and what is left out: Alpha has no
  // "cbd", and Beta has neither "slug", "thc" nor "cbd", yet all its zeros.
  EXPECT_EQ(
      raw->payload,
      R"({"version":3,"day":"2024-03-05","orders":3,"grams":10.5,"revenue":99.9,)"
      R"("fulfilledOrders":2,"fulfilledShippingOrders":1,"fulfilledPickupOrders":1,)"
      R"("shippingOrders":2,"shippingRevenue":40,"shippingGrams":4.25,"avgPricePerGram":9.51,)"
      R"("items":3,"itemsWithoutFigures":1,"avgOrderValue":33.3,"products":[)"
      R"({"name":"Alpha","slug":"alpha","thc":"22%","grams":10.5,"revenue":99.9,"items":3,)"
      R"("itemsWithoutFigures":1,"orders":3,"avgOrderValue":33.3,"avgOrderGrams":3.5},)"
      R"({"name":"Beta","grams":0,"revenue":0,"items":0,"itemsWithoutFigures":0,"orders":0,)"
      R"("avgOrderValue":0,"avgOrderGrams":0}]})");
  // A later fill replaces the day whole.
  ASSERT_TRUE(rollups_->SaveDayRollup(ctx_, pharmacy_, an::DayRollup{.day = Day("2024-03-05")}));
  EXPECT_EQ(rollups_->DayRollupOf(ctx_, pharmacy_, Day("2024-03-05"))->second,
            an::DayRollup{.day = Day("2024-03-05")});
  auto empty = st_->Documents().Get(ctx_, pharmacy_, collection_, "analytics-day:2024-03-05");
  // An empty product list is written as [] and not dropped.
  EXPECT_NE(empty->payload.find(R"("products":[])"), std::string::npos);
}

TEST_F(RollupsTest, StoredRecords) {
  // These are, in turn, an older version, a thirteenth month, a day that differs from the id, a
  // text cut off after "orders": and a valid record with most members absent. 2024-01-07 is left
  // unwritten for the missing case.
  Put("analytics-day:2024-01-01", R"({"version":2,"day":"2024-01-01","orders":5})");
  Put("analytics-day:2024-01-02", R"({"version":3,"day":"2024-13-01"})");
  Put("analytics-day:2024-01-03", R"({"version":3,"day":"2024-01-04"})");
  Put("analytics-day:2024-01-05", R"({"version":3,"day":"2024-01-05","orders":)");
  Put("analytics-day:2024-01-06", R"({"version":3,"day":"2024-01-06","orders":4})");
  // ok tells an answer from a fault, and found is compared just when ok is true. error is the
  // start of the message, so the decoder's own wording after "decode day rollup: " is left open.
  struct Case {
    std::string day;
    bool ok;
    bool found;
    std::string error;
  } cases[] = {
      {"2024-01-01", true, false, ""},
      {"2024-01-02", false, false,
       R"(analytics: stored day rollup has an unusable day "2024-13-01")"},
      {"2024-01-03", false, false,
       "analytics: record analytics-day:2024-01-03 holds day 2024-01-04"},
      {"2024-01-05", false, false, "analytics: decode day rollup: "},
      {"2024-01-06", true, true, ""},
      {"2024-01-07", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    auto got = rollups_->DayRollupOf(ctx_, pharmacy_, Day(c.day));
    ASSERT_EQ(static_cast<bool>(got), c.ok) << (got ? "" : got.error().Message());
    if (!c.ok) {
      EXPECT_TRUE(got.error().Message().starts_with(c.error)) << got.error().Message();
      continue;
    }
    EXPECT_EQ(got->first, c.found);
    if (c.found) {
      EXPECT_EQ(got->second.totals.orders, 4);
    }
  }
}

// Reads answer what is stored now: bytes written beside the repository
// (another process's fill, a record of another form) are decoded again,
// and one pharmacy's day never answers for another's.
TEST_F(RollupsTest, EveryReadAnswersTheStoredRecord) {
  const an::DayKey day = Day("2024-03-05");
  const std::string id = "analytics-day:2024-03-05";
  // A missing day gives nullopt. A fault gives nullopt as well, but also fails the test through
  // EXPECT_TRUE, so the two cannot be confused.
  auto orders = [&](const tenant::ID& tenant) -> std::optional<std::int64_t> {
    auto got = rollups_->DayRollupOf(ctx_, tenant, day);
    EXPECT_TRUE(got) << got.error().Message();
    if (!got || !got->first) return std::nullopt;
    return got->second.totals.orders;
  };
  ASSERT_TRUE(rollups_->SaveDayRollup(ctx_, pharmacy_, Sample()));
  // The first read decodes the record; the second finds the same bytes and answers from the kept
  // decoding.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(orders(pharmacy_), 3);
  Put(id, R"({"version":3,"day":"2024-03-05","orders":7})");
  EXPECT_EQ(orders(pharmacy_), 7);
  auto read = rollups_->DayRollupOf(ctx_, pharmacy_, day);
  ASSERT_TRUE(read);
  // Comparing the whole rollup shows that nothing of the sample, such as its products, survives
  // from the earlier decoding.
  EXPECT_EQ(read->second, (an::DayRollup{.day = day, .totals = {.orders = 7}}));
  // Just the version differs from the text before, which is enough to make the bytes differ and
  // the day count as missing.
  Put(id, R"({"version":2,"day":"2024-03-05","orders":7})");
  EXPECT_EQ(orders(pharmacy_), std::nullopt);
  const tenant::ID other = tenant::MustParse("sued");
  // The same id has just been read for the first pharmacy, so a key without the tenant could mix
  // the two up.
  EXPECT_EQ(orders(other), std::nullopt);
  PutRaw(other, collection_, id, R"({"version":3,"day":"2024-03-05","orders":9})");
  EXPECT_EQ(orders(other), 9);
  EXPECT_EQ(orders(pharmacy_), std::nullopt);
  // A record of another day fails each time it is read.
  Put(id, R"({"version":3,"day":"2024-03-06"})");
  // The second pass meets a kept decoding, which has to fail with the same message as the first.
  for (int i = 0; i < 2; ++i) {
    auto wrong = rollups_->DayRollupOf(ctx_, pharmacy_, day);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().Message(),
              "analytics: record analytics-day:2024-03-05 holds day 2024-03-06");
  }
  // The decoding is still held after this delete, but the store is asked first and reports the day
  // missing.
  ASSERT_TRUE(st_->Documents().Delete(ctx_, pharmacy_, collection_, id));
  EXPECT_EQ(orders(pharmacy_), std::nullopt);
}

// A default tenant::ID and a default DayKey stand for the missing values; both are refused before
// the store is called.
TEST_F(RollupsTest, RefusesBadTenantsAndZeroDays) {
  EXPECT_TRUE(apperr::HasCode(rollups_->DayRollupOf(ctx_, tenant::ID(), Day("2024-01-01")).error(),
                              "tenant.unknown"));
  EXPECT_TRUE(apperr::HasCode(rollups_->SaveDayRollup(ctx_, tenant::ID(), Sample()).error(),
                              "tenant.unknown"));
  EXPECT_TRUE(apperr::HasCode(rollups_->DayRollupOf(ctx_, pharmacy_, an::DayKey()).error(),
                              "validation.malformed"));
  EXPECT_TRUE(apperr::HasCode(rollups_->SaveDayRollup(ctx_, pharmacy_, an::DayRollup{}).error(),
                              "validation.malformed"));
  EXPECT_TRUE(apperr::HasCode(rollups_->Prune(ctx_, pharmacy_, an::DayKey()).error(),
                              "validation.malformed"));
}

TEST_F(RollupsTest, PruneKeepsTheLast400DaysAndForeignIds) {
  // More than one page of expired days, the last of them 2024-01-01.
  for (int i = 0; i < 210; ++i) {
    ASSERT_TRUE(rollups_->SaveDayRollup(ctx_, pharmacy_,
                                        an::DayRollup{.day = Day("2023-06-06").AddDays(i)}));
  }
  // This day was already written by the loop, so saving it again replaces the record and the count
  // stays at 210.
  ASSERT_TRUE(rollups_->SaveDayRollup(ctx_, pharmacy_, an::DayRollup{.day = Day("2024-01-01")}));
  // This is the cutoff day itself, and Before is strict, so it stays.
  ASSERT_TRUE(rollups_->SaveDayRollup(ctx_, pharmacy_, an::DayRollup{.day = Day("2024-01-02")}));
  // None of these three ids yields a day: one lacks the zero padding, one has a trailing letter
  // and one has no prefix. Their "{}" payloads do not matter, as Prune does not decode them.
  Put("analytics-day:2024-3-5", "{}");
  Put("analytics-day:1999-01-01x", "{}");
  Put("summary", "{}");
  auto other = tenant::MustParse("sued");
  PutRaw(other, collection_, "analytics-day:2020-01-01", "{}");

  auto deleted = rollups_->Prune(ctx_, pharmacy_, Day("2025-02-04"));
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_EQ(*deleted, 210);  // 2023-06-06 .. 2024-01-01
  EXPECT_FALSE(Stored("analytics-day:2024-01-01"));
  EXPECT_FALSE(Stored("analytics-day:2023-06-06"));
  EXPECT_TRUE(Stored("analytics-day:2024-01-02"));
  EXPECT_TRUE(Stored("analytics-day:2024-3-5"));
  EXPECT_TRUE(Stored("analytics-day:1999-01-01x"));
  EXPECT_TRUE(Stored("summary"));
  EXPECT_TRUE(st_->Documents().Get(ctx_, other, collection_, "analytics-day:2020-01-01"));
  // A second run has nothing left to delete, so pruning can be repeated.
  EXPECT_EQ(rollups_->Prune(ctx_, pharmacy_, Day("2025-02-04")).value(), 0);
}

TEST(RollupIDTest, ReadsOnlyCanonicalDays) {
  EXPECT_EQ(RollupID(Day("2024-03-05")), "analytics-day:2024-03-05");
  EXPECT_EQ(DayOfRollupID("analytics-day:2024-03-05"), Day("2024-03-05"));
  EXPECT_EQ(DayOfRollupID("analytics-day:2024-3-5"), std::nullopt);
  // The bare prefix leaves an empty day text, which does not parse.
  EXPECT_EQ(DayOfRollupID("analytics-day:"), std::nullopt);
  EXPECT_EQ(DayOfRollupID("2024-03-05"), std::nullopt);
}

}  // namespace
}  // namespace kalvento::repository::analytics
