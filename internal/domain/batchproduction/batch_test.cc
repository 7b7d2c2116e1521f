#include "internal/domain/batchproduction/batch.h"

#include <gtest/gtest.h>

#include <limits>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/batchproduction/error.h"
#include "internal/domain/production/quota.h"

namespace kalvento::domain::batchproduction {
namespace {

using fixtures::CodeOf;

using fixtures::At;
using fixtures::Berlin;

BatchInput Input() {
  BatchInput in;
  in.product = Product{.name = "  Amnesia  ", .kind = Kind::kFlower};
  in.charge = " k1 ";
  in.fill_weight = 5000;
  in.package_count = 10;
  in.now = At("2025-03-07T09:15:00Z");
  in.location = Berlin();
  in.sequence = 7;
  return in;
}

TEST(NewBatchTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void(BatchInput&)> change;
    const char* code;
  };
  const Case cases[] = {
      {"blank name", [](BatchInput& in) { in.product.name = " \t"; },
       "batch.product_name_required"},
      {"charge", [](BatchInput& in) { in.charge = "//"; }, "batch.charge_required"},
      {"fill weight", [](BatchInput& in) { in.fill_weight = 0; }, "batch.fill_weight_required"},
      {"factor", [](BatchInput& in) { in.correction_factor = "11"; },
       "batch.correction_factor_invalid"},
      {"no packages", [](BatchInput& in) { in.package_count = 0; }, "batch.invalid_package_count"},
      {"101 packages", [](BatchInput& in) { in.package_count = 101; }, "batch.run_too_large"},
      {"type missing", [](BatchInput& in) { in.product_type_required = true; },
       "batch.product_type_missing"},
      {"3 s ahead", [](BatchInput& in) { in.produced_at = in.now + std::chrono::seconds(3); },
       "batch.production_date_invalid"},
      {"day full",
       [](BatchInput& in) {
         in.packages_today = 50;
         in.package_count = 60;
       },
       "batch.daily_limit_exceeded"},
      {"overflow",
       [](BatchInput& in) {
         in.fill_weight = std::numeric_limits<Milligrams>::max() / 2;
         in.package_count = 3;
       },
       "batch.total_weight_out_of_range"},
      {"sequence", [](BatchInput& in) { in.sequence = 0; }, "internal.error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchInput in = Input();
    c.change(in);
    auto got = NewBatch(in);
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), c.code);
  }
  BatchInput in = Input();
  in.location = nullptr;
  EXPECT_THROW(errs::Discard(NewBatch(in)), errs::Panic);
  in = Input();
  in.now = clock::Instant();
  EXPECT_THROW(errs::Discard(NewBatch(in)), errs::Panic);
}

TEST(NewBatchTest, BuildsTheRun) {
  BatchInput in = Input();
  in.application_route = Route::kPeroral;
  in.notes = "  as typed  ";
  in.operator_name = "  Anna ";
  in.correction_factor = " 0,1 ";
  in.product_type_ref = ProductTypeRef{.key = "amnesia"};
  // 00:30 local time on 1 March is 23:30 UTC on 28 February.
  in.produced_at = At("2025-02-28T23:30:00Z");
  in.packages_today = 90;
  auto got = NewBatch(in);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->nr.String(), "K1-D07");
  EXPECT_EQ(got->charge.String(), "K1");
  EXPECT_EQ(got->day, (production::Day{2025, 3, 1}));
  EXPECT_EQ(got->product.name, "Amnesia");
  EXPECT_EQ(got->application_route, Route::kNone);  // flowers carry no route
  EXPECT_EQ(got->notes, "  as typed  ");
  EXPECT_EQ(got->operator_name, "Anna");
  EXPECT_EQ(got->correction_factor, "0,1");
  EXPECT_EQ(got->total_weight, 50000);
  EXPECT_EQ(got->produced_at, in.produced_at);
  EXPECT_EQ(got->status, Status::kOpen);
  EXPECT_EQ(got->created_at, in.now);
  EXPECT_FALSE(got->actual_weights);
  ASSERT_TRUE(got->product_type_ref);

  in.product.kind = Kind::kExtract;
  in.produced_at = in.now + std::chrono::seconds(2);
  got = NewBatch(in);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->application_route, Route::kPeroral);
}

TEST(ExpiryTest, ThreeCalendarMonthsClamped) {
  struct Case {
    const char* produced;
    const char* until;
  };
  const Case cases[] = {
      // 30 November 10:00 local (winter) gives the end of February.
      {"2025-11-30T09:00:00Z", "2026-02-28T09:00:00Z"},
      {"2023-11-30T09:00:00Z", "2024-02-29T09:00:00Z"},
      // Same wall-clock time across the change to summer time.
      {"2025-01-15T09:00:00Z", "2025-04-15T08:00:00Z"},
      {"2025-12-31T23:30:00Z", "2026-03-31T22:30:00Z"},  // 1 January 00:30 local
      {"2025-03-31T10:00:00Z", "2025-06-30T10:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.produced);
    EXPECT_EQ(clock::FormatRFC3339(ExpiryOf(At(c.produced), Berlin()).value()), c.until);
  }
  EXPECT_THROW(errs::Discard(ExpiryOf(At(cases[0].produced), nullptr)), errs::Panic);

  Batch b = fixtures::OpenRun();
  b.usable_until = At("2026-02-28T09:00:00Z");
  EXPECT_FALSE(b.Expired(b.usable_until - std::chrono::nanoseconds(1)));
  EXPECT_TRUE(b.Expired(b.usable_until));
  b.usable_until = clock::Instant();
  EXPECT_FALSE(b.Expired(At("2100-01-01T00:00:00Z")));
}

TEST(BatchTest, RecordWeighing) {
  Batch b = fixtures::OpenRun();
  const clock::Instant now = At("2025-03-07T10:00:00Z");
  auto short_list = b.RecordWeighing(std::vector<Milligrams>(9, 5000), now);
  ASSERT_FALSE(short_list);
  EXPECT_EQ(short_list.error().Message(),
            "defektur K1-D07: batch.weight_count_mismatch (expected 10, got 9)");
  std::vector<Milligrams> weights(10, 5000);
  weights[3] = 0;
  EXPECT_EQ(CodeOf(b.RecordWeighing(weights, now).error()), "batch.weight_invalid");
  EXPECT_FALSE(b.actual_weights);
  weights[3] = 4990;
  ASSERT_TRUE(b.RecordWeighing(weights, now));
  EXPECT_EQ(*b.actual_weights, weights);
  EXPECT_EQ(b.updated_at, now);
  EXPECT_TRUE(b.CheckRemovable());

  Batch released = fixtures::ReleasedRun();
  EXPECT_EQ(CodeOf(released.RecordWeighing(weights, now).error()), "batch.already_released");
  EXPECT_EQ(CodeOf(released.CheckRemovable().error()), "batch.already_released");
}

TEST(BatchTest, WeighedOnlyWithEveryPackagesWeight) {
  struct Case {
    const char* name;
    std::optional<std::vector<Milligrams>> weights;
    bool weighed;
  };
  const Case cases[] = {
      {"nothing recorded", std::nullopt, false},
      {"an empty list", std::vector<Milligrams>{}, false},
      {"fewer than the packages", std::vector<Milligrams>(9, 5000), false},
      {"one per package", std::vector<Milligrams>(10, 5000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Batch b = fixtures::OpenRun();
    b.actual_weights = c.weights;
    EXPECT_EQ(b.Weighed(), c.weighed);
  }
}

TEST(BatchTest, Sell) {
  const Integrity verified{.status = IntegrityStatus::kVerified};
  const clock::Instant now = At("2025-03-08T10:00:00Z");
  struct Case {
    const char* name;
    std::int64_t sold;
    std::int64_t count;
    clock::Instant at;
    Integrity integrity;
    const char* code;  // nullptr: booked
    std::int64_t remaining_or_got;
  };
  const Case cases[] = {
      {"sell", 0, 3, now, verified, nullptr, 0},
      {"too many", 8, 3, now, verified, "batch.stock_insufficient", 2},
      {"quantity 0", 0, 0, now, verified, "batch.quantity_invalid", 0},
      {"unverified", 0, 1, now, Integrity{.status = IntegrityStatus::kUnverifiable},
       "batch.release_integrity_invalid", 0},
      {"return too many", 3, -5, now, verified, "batch.sold_count_negative", 3},
      {"return all", 3, -3, now, verified, nullptr, 0},
      // Expired stock is nothing left to sell, but returns still go back.
      {"expired", 0, 1, At("2025-06-07T09:15:00Z"), verified, "batch.stock_insufficient", 0},
      {"expired return", 2, -1, At("2025-06-07T09:15:00Z"), verified, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Batch b = fixtures::ReleasedRun();
    b.sold_count = c.sold;
    auto got = b.Sell(c.count, c.at, c.integrity);
    if (c.code == nullptr) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(b.sold_count, c.sold + c.count);
      EXPECT_EQ(b.updated_at, c.at);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(b.sold_count, c.sold);
    auto fault = errs::As<Error>(got.error());
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->code().String(), c.code);
    EXPECT_EQ(fault->fault().nr.String(), "K1-D07");
    EXPECT_EQ(fault->fault().remaining + fault->fault().got, c.remaining_or_got);
  }
  Batch open = fixtures::OpenRun();
  EXPECT_EQ(CodeOf(open.Sell(1, now, verified).error()), "batch.not_released");
}

TEST(BatchTest, RemainingAndMilligrams) {
  Batch b = fixtures::OpenRun();
  b.sold_count = 12;
  EXPECT_EQ(b.Remaining(), 0);
  b.sold_count = 4;
  EXPECT_EQ(b.Remaining(), 6);
  EXPECT_EQ(MilligramsString(0), "0.000 g");
  EXPECT_EQ(MilligramsString(1), "0.001 g");
  EXPECT_EQ(MilligramsString(1500), "1.500 g");
  EXPECT_EQ(MilligramsString(-250), "-0.250 g");
  EXPECT_EQ(MilligramsString(-1000), "-1.000 g");
}

}  // namespace
}  // namespace kalvento::domain::batchproduction
