#include "internal/services/cycles/history_cycle.h"

#include <gtest/gtest.h>

#include "app/apptest/test_support.h"
#include "internal/services/sweeps/rollup_test_support.h"

namespace kalvento::cycles {
namespace {

namespace an = domain::analytics;
using sweeps::rolluptest::Day;
using sweeps::rolluptest::RollupStoreTest;

const tenant::ID kHistoryPharmacy = tenant::MustParse("nord");

an::Order OrderAt(std::string_view rfc3339) {
  return an::Order{.number = std::string(rfc3339),
                   .created_at = clock::ParseRFC3339(rfc3339).value()};
}

std::vector<std::string> DaysOf(const an::FillResult& r) {
  std::vector<std::string> out;
  for (const an::DayRollup& d : r.rollups) {
    out.push_back(d.day.String() + ":" + std::to_string(d.totals.orders));
  }
  return out;
}

using HistoryTest = RollupStoreTest;

TEST_F(HistoryTest, StoredDaysComeFirstInRequestOrderThenTheFilledOnes) {
  // Cut in Berlin: 23:30 UTC is already the next day there.
  shop_->orders = {OrderAt("2025-03-03T23:30:00Z"), OrderAt("2025-03-05T23:30:00Z")};
  ASSERT_FALSE(filler_->Fill(ctx_, kHistoryPharmacy, {Day("2025-03-05")}).err);
  const int reads = shop_->reads.load();
  auto leases = LeasesOf(stack_);
  const std::vector<an::DayKey> days = {Day("2025-03-04"), Day("2025-03-05"), Day("2025-03-06")};

  an::FillResult mixed = FillMissingWithLease(ctx_, *filler_, leases.get(), kHistoryPharmacy, days);
  ASSERT_FALSE(mixed.err) << mixed.err.Message();
  EXPECT_EQ(DaysOf(mixed),
            (std::vector<std::string>{"2025-03-05:0", "2025-03-04:1", "2025-03-06:1"}));
  EXPECT_EQ(shop_->reads.load(), reads + 1);

  // Every day stored now: nothing is filled.
  an::FillResult stored = FillMissingWithLease(ctx_, *filler_, nullptr, kHistoryPharmacy, days);
  ASSERT_FALSE(stored.err) << stored.err.Message();
  EXPECT_EQ(DaysOf(stored),
            (std::vector<std::string>{"2025-03-04:1", "2025-03-05:0", "2025-03-06:1"}));
  EXPECT_EQ(shop_->reads.load(), reads + 1);
}

TEST_F(HistoryTest, AFillWaitsInOneSecondStepsForALeaseHeldElsewhere) {
  auto holder = std::make_unique<sweeps::rolluptest::LeaseHolder>(OtherLeases(), kHistoryPharmacy);
  app::apptest::ManualTimers timers;
  auto leases = LeasesOf(stack_);
  an::FillResult result;
  std::jthread fill([&] {
    result = FillMissingWithLease(ctx_, *filler_, leases.get(), kHistoryPharmacy,
                                  {Day("2025-03-06")}, timers.Factory());
  });
  EXPECT_EQ(timers.AwaitRequests(1),
            std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)});
  timers.Fire(1);
  timers.AwaitRequests(2);
  EXPECT_EQ(shop_->reads.load(), 0);
  holder->Release();
  timers.Fire(2);
  fill.join();
  ASSERT_FALSE(result.err) << result.err.Message();
  EXPECT_EQ(DaysOf(result), std::vector<std::string>{"2025-03-06:0"});
  EXPECT_EQ(timers.AwaitRequests(2).size(), 2u);
}

TEST_F(HistoryTest, ClosingTheFillJobsEndsAJobWaitingForTheLease) {
  EXPECT_EQ(BuildAnalyticsFillJobs(ctx_, FillerOver(nullptr), nullptr), nullptr);
  sweeps::rolluptest::LeaseHolder holder(OtherLeases(), kHistoryPharmacy);
  app::apptest::ManualTimers timers;
  auto jobs = BuildAnalyticsFillJobs(ctx_, filler_, LeasesOf(stack_), timers.Factory());
  ASSERT_NE(jobs, nullptr);
  ASSERT_TRUE(jobs->Submit(kHistoryPharmacy, {Day("2025-03-05"), Day("2025-03-06")}));
  timers.AwaitRequests(1);
  jobs->Close();
  auto [snapshot, found] = jobs->Snapshot(kHistoryPharmacy);
  ASSERT_TRUE(found);
  EXPECT_EQ(snapshot.state, an::FillJobState::kFailed);
  EXPECT_EQ(snapshot.err, ctx::kCanceled) << snapshot.err.Message();
  EXPECT_EQ(timers.Stopped(), 1u);
  EXPECT_EQ(shop_->reads.load(), 0);
}

TEST_F(HistoryTest, ThePassFillsTheThirtyDaysBeforeTodayAndContinuesTheImport) {
  app::apptest::ManualTimers timers;
  HistoryCycleDeps deps{.filler = filler_,
                        .order_history = true,
                        .pharmacies = app::apptest::FixedPharmacies({kHistoryPharmacy}),
                        .leases = LeasesOf(stack_),
                        .now = [] { return sweeps::rolluptest::kFillerNow; },
                        .location = sweeps::rolluptest::Berlin(),
                        .timer = timers.Factory(),
                        .log = {}};
  HistoryCycleDeps without = deps;
  without.order_history = false;
  EXPECT_EQ(BuildAnalyticsHistoryCycle(without), nullptr);

  auto cycle = BuildAnalyticsHistoryCycle(deps);
  ASSERT_NE(cycle, nullptr);
  ASSERT_TRUE(cycle->Once(ctx_));
  EXPECT_EQ(shop_->reads.load(), 1);
  // One read up to midnight in Berlin at the start of today.
  EXPECT_EQ(shop_->last_to.load(), Day("2025-03-07").Start(sweeps::rolluptest::Berlin()));
  EXPECT_EQ(shop_->continued.load(), 1);
  EXPECT_FALSE(Stored(kHistoryPharmacy, "2025-02-05"));
  EXPECT_TRUE(Stored(kHistoryPharmacy, "2025-02-06"));
  EXPECT_TRUE(Stored(kHistoryPharmacy, "2025-03-06"));

  // The first pass comes one period after start.
  auto [c, cancel] = ctx::WithCancel(ctx_);
  cycle->Start(c);
  EXPECT_EQ(timers.AwaitRequests(1)[0], std::chrono::seconds(120));
  cancel();
  cycle->Wait();
}

}  // namespace
}  // namespace kalvento::cycles
