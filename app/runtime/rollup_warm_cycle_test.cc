/*
 * Runs warming passes, and the cycle built around them, over a store and a shop source that counts
 * its reads. A pass is judged from outside: by the number of shop reads, by whether a day's rollup
 * is stored afterwards, and by what reached the captured log. The fixture hands the same log
 * capture to every set of dependencies, so a test can assert silence as well as a warning.
 */
#include "app/runtime/rollup_warm_cycle.h"

#include <gtest/gtest.h>

#include "app/apptest/test_support.h"
#include "app/runtime/rollup_test_support.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::app::runtime {
namespace {

using rolluptest::RollupStoreTest;

const tenant::ID kWarmNord = tenant::MustParse("nord");
const tenant::ID kWarmSued = tenant::MustParse("sued");

class RollupWarmTest : public RollupStoreTest {
 protected:
  // The timer stays unset here; the test that starts a cycle puts in a manual one.
  RollupWarmDeps Deps(std::vector<tenant::ID> pharmacies) {
    return RollupWarmDeps{.filler = filler_,
                          .pharmacies = apptest::FixedPharmacies(std::move(pharmacies)),
                          .leases = LeasesOf(stack_),
                          .log = logx::Logger(capture_),
                          .timer = {}};
  }

  std::shared_ptr<logx::CaptureHandler> capture_ = std::make_shared<logx::CaptureHandler>();
};

TEST_F(RollupWarmTest, ALeaseHeldByAnotherProcessLeavesThePharmacyAloneSilently) {
  PassFunc pass = WarmEveryPharmacy(Deps({kWarmNord}));
  {
    // The lease is held until this block ends. The pass still succeeds meanwhile, because a lease
    // held elsewhere is no error.
    rolluptest::LeaseHolder other(OtherLeases(), kWarmNord);
    ASSERT_TRUE(pass(ctx_));
    EXPECT_EQ(shop_->reads.load(), 0);
    EXPECT_TRUE(capture_->Records().empty());
    EXPECT_FALSE(Stored(kWarmNord, "2025-03-06"));
  }
  // Released: the next pass fills the missing days in one read.
  ASSERT_TRUE(pass(ctx_));
  EXPECT_EQ(shop_->reads.load(), 1);
  EXPECT_TRUE(Stored(kWarmNord, "2025-03-06"));
  EXPECT_TRUE(capture_->Records().empty());
}

TEST_F(RollupWarmTest, AFailingPharmacyIsLoggedAndTheNextIsWarmed) {
  // The refused pharmacy comes first in the list, so the second one's stored rollup proves that
  // the pass went on.
  shop_->refused = kWarmNord;
  ASSERT_TRUE(WarmEveryPharmacy(Deps({kWarmNord, kWarmSued}))(ctx_));
  auto records = capture_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "analytics: a pharmacy's day rollups could not be warmed");
  EXPECT_EQ(records[0].level, logx::Level::kWarn);
  const std::string line = capture_->Lines()[0];
  EXPECT_NE(line.find("pharmacy=nord"), std::string::npos) << line;
  EXPECT_NE(line.find("shop unreachable"), std::string::npos) << line;
  EXPECT_TRUE(Stored(kWarmSued, "2025-03-06"));

  // An unreadable list leaves nothing to go on with, so unlike a failing pharmacy it becomes the
  // pass's own error.
  RollupWarmDeps unlisted = Deps({});
  unlisted.pharmacies = apptest::UnreadablePharmacies("who are we");
  EXPECT_EQ(WarmEveryPharmacy(unlisted)(ctx_).error().Message(), "who are we");
}

TEST_F(RollupWarmTest, BuiltOnlyForAFillerWithASourceAndNamedPharmacies) {
  RollupWarmDeps deps = Deps({kWarmNord});
  // An unset function, which differs from a function that answers an empty list.
  deps.pharmacies = {};
  EXPECT_EQ(BuildRollupWarmCycle(deps), nullptr);
  deps = Deps({kWarmNord});
  deps.filler = FillerOver(nullptr);
  EXPECT_EQ(BuildRollupWarmCycle(deps), nullptr);
  EXPECT_TRUE(capture_->Records().empty());

  apptest::ManualTimers timers;
  deps = Deps({kWarmNord});
  deps.leases = nullptr;  // no leases: the warm runs directly
  deps.timer = timers.Factory();
  auto cycle = BuildRollupWarmCycle(deps);
  ASSERT_NE(cycle, nullptr);
  auto [c, cancel] = ctx::WithCancel(ctx_);
  cycle->Start(c);
  // The hour's timer is requested after the first pass, so waiting for the request keeps the check
  // below from racing with the cycle's task.
  EXPECT_EQ(timers.AwaitRequests(1)[0], std::chrono::hours(1));
  EXPECT_TRUE(Stored(kWarmNord, "2025-03-06"));
  // The cancelled context ends the task that Wait joins, so cancelling has to come first.
  cancel();
  cycle->Wait();
  EXPECT_EQ(timers.Stopped(), 1u);
}

}  // namespace
}  // namespace kalvento::app::runtime
