/*
 * Tests the warm sweep over stored rollups, with the counting Shop as order source and a second
 * store stack acting as another process. One test holds the lease from outside and then releases
 * it; the other lets the shop refuse one pharmacy and then makes the list itself fail.
 */
#include "internal/services/sweeps/rollup_warm.h"

#include <gtest/gtest.h>

#include "app/apptest/test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/sweeps/rollup_test_support.h"

namespace kalvento::sweeps {
namespace {

using rolluptest::RollupStoreTest;

const tenant::ID kWarmNord = tenant::MustParse("nord");
const tenant::ID kWarmSued = tenant::MustParse("sued");

class RollupWarmSweepTest : public RollupStoreTest {
 protected:
  // Call this only from a test body, since filler_ is created in SetUp.
  RollupWarmSweepDeps Deps(std::vector<tenant::ID> pharmacies) {
    return RollupWarmSweepDeps{.filler = filler_,
                               .pharmacies = app::apptest::FixedPharmacies(std::move(pharmacies)),
                               .leases = LeasesOf(stack_),
                               .log = logx::Logger(capture_)};
  }

  std::shared_ptr<logx::CaptureHandler> capture_ = std::make_shared<logx::CaptureHandler>();
};

TEST_F(RollupWarmSweepTest, ALeaseHeldByAnotherProcessLeavesThePharmacyAloneSilently) {
  SweepFunc pass = WarmEveryPharmacy(Deps({kWarmNord}));
  {
    // The constructor returns only after its task has reported, so the pass cannot race the lease
    // being taken. The end of this block destroys the holder, which releases the lease and joins
    // the task.
    rolluptest::LeaseHolder other(OtherLeases(), kWarmNord);
    ASSERT_TRUE(pass(ctx_));
    EXPECT_EQ(shop_->reads.load(), 0);
    EXPECT_TRUE(capture_->Records().empty());
    // The fixture's clock stands at 2025-03-07 and today is excluded, so the 6th is the newest day
    // a warm stores.
    EXPECT_FALSE(Stored(kWarmNord, "2025-03-06"));
  }
  // Released: the next pass fills the missing days in one read.
  ASSERT_TRUE(pass(ctx_));
  // The count is cumulative, so 1 also confirms that the blocked pass read nothing.
  EXPECT_EQ(shop_->reads.load(), 1);
  EXPECT_TRUE(Stored(kWarmNord, "2025-03-06"));
  EXPECT_TRUE(capture_->Records().empty());
}

TEST_F(RollupWarmSweepTest, AFailingPharmacyIsLoggedAndTheNextIsWarmed) {
  shop_->refused = kWarmNord;
  ASSERT_TRUE(WarmEveryPharmacy(Deps({kWarmNord, kWarmSued}))(ctx_));
  auto records = capture_->Records();
  // A single record shows that the second pharmacy was warmed without a warning.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "analytics: a pharmacy's day rollups could not be warmed");
  EXPECT_EQ(records[0].level, logx::Level::kWarn);
  const std::string line = capture_->Lines()[0];
  EXPECT_NE(line.find("pharmacy=nord"), std::string::npos) << line;
  EXPECT_NE(line.find("shop unreachable"), std::string::npos) << line;
  EXPECT_TRUE(Stored(kWarmSued, "2025-03-06"));

  RollupWarmSweepDeps unlisted = Deps({});
  // With no list there is no pharmacy to log against, so the pass itself returns the error.
  unlisted.pharmacies = app::apptest::UnreadablePharmacies("who are we");
  EXPECT_EQ(WarmEveryPharmacy(unlisted)(ctx_).error().Message(), "who are we");
}

}  // namespace
}  // namespace kalvento::sweeps
