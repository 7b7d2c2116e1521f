#include "internal/services/cycles/rollup_warm_cycle.h"

#include <gtest/gtest.h>

#include "app/apptest/test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/sweeps/rollup_test_support.h"

namespace kalvento::cycles {
namespace {

using sweeps::rolluptest::RollupStoreTest;

const tenant::ID kWarmNord = tenant::MustParse("nord");

class RollupWarmTest : public RollupStoreTest {
 protected:
  RollupWarmDeps Deps(std::vector<tenant::ID> pharmacies) {
    return RollupWarmDeps{
        .warm = {.filler = filler_,
                 .pharmacies = app::apptest::FixedPharmacies(std::move(pharmacies)),
                 .leases = LeasesOf(stack_),
                 .log = logx::Logger(capture_)},
        .timer = {}};
  }

  std::shared_ptr<logx::CaptureHandler> capture_ = std::make_shared<logx::CaptureHandler>();
};

TEST_F(RollupWarmTest, BuiltOnlyForAFillerWithASourceAndNamedPharmacies) {
  RollupWarmDeps deps = Deps({kWarmNord});
  deps.warm.pharmacies = {};
  EXPECT_EQ(BuildRollupWarmCycle(deps), nullptr);
  deps = Deps({kWarmNord});
  deps.warm.filler = FillerOver(nullptr);
  EXPECT_EQ(BuildRollupWarmCycle(deps), nullptr);
  EXPECT_TRUE(capture_->Records().empty());

  app::apptest::ManualTimers timers;
  deps = Deps({kWarmNord});
  deps.warm.leases = nullptr;  // no leases: the warm runs directly
  deps.timer = timers.Factory();
  auto cycle = BuildRollupWarmCycle(deps);
  ASSERT_NE(cycle, nullptr);
  auto [c, cancel] = ctx::WithCancel(ctx_);
  cycle->Start(c);
  EXPECT_EQ(timers.AwaitRequests(1)[0], std::chrono::hours(1));
  EXPECT_TRUE(Stored(kWarmNord, "2025-03-06"));
  cancel();
  cycle->Wait();
  EXPECT_EQ(timers.Stopped(), 1u);
}

}  // namespace
}  // namespace kalvento::cycles
