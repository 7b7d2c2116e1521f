#include "app/runtime/rollup_warm_cycle.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/apptest/test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/repository/analytics/rollups.h"
#include "internal/store/blob/guarded.h"
#include "internal/store/integration/stack_test_support.h"
#include "internal/store/lease/store_records.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::app::runtime {
namespace {

namespace an = domain::analytics;

const tenant::ID kWarmNord = tenant::MustParse("nord");
const tenant::ID kWarmSued = tenant::MustParse("sued");
const clock::Instant kWarmNow = clock::ParseRFC3339("2025-03-07T09:00:00Z").value();

// The shop's orders: none, or a refusal for one pharmacy; reads counted.
class WarmOrders final : public an::OrderRangeSource {
 public:
  errs::Result<std::vector<an::Order>> OrdersInRange(const ctx::Context&, const tenant::ID& t,
                                                     clock::Instant, clock::Instant) override {
    ++reads;
    if (t == refused) return errs::Fail(errs::New("shop unreachable"));
    return std::vector<an::Order>{};
  }
  std::atomic<int> reads{0};
  tenant::ID refused{};
};

// The warm over the stored rollups of the test's schema; the leases of a
// second stack on that schema stand for another process.
class RollupWarmTest : public store::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rollups_ = std::make_shared<repository::analytics::Rollups>(st_);
    filler_ = std::make_shared<an::Filler>(
        an::FillerOptions{.store = rollups_,
                          .source = orders_,
                          .now = [] { return kWarmNow; },
                          .loc = clock::LoadZone("Europe/Berlin").value(),
                          .today_window = {},
                          .timeout = {}});
  }

  std::shared_ptr<const store::lease::Leases> LeasesOf(store::integration::Stack& stack) {
    return std::make_shared<const store::lease::Leases>(store::lease::New(
        store::lease::NewStoreRecords(store::blob::HousekeepingOf(*stack.app)),
        std::chrono::minutes(30), clock::Now, [] { return store::sealing::MintLeaseID(); }));
  }

  RollupWarmDeps Deps(std::vector<tenant::ID> pharmacies) {
    return RollupWarmDeps{.filler = filler_,
                          .pharmacies =
                              [pharmacies](const ctx::Context&) {
                                return errs::Result<std::vector<tenant::ID>>(pharmacies);
                              },
                          .leases = LeasesOf(stack_),
                          .log = logx::Logger(capture_),
                          .timer = {}};
  }

  bool YesterdayStored(const tenant::ID& t) {
    auto found = rollups_->DayRollupOf(ctx_, t, an::ParseDayKey("2025-03-06").value());
    EXPECT_TRUE(found) << found.error().Message();
    return found && found->first;
  }

  std::shared_ptr<WarmOrders> orders_ = std::make_shared<WarmOrders>();
  std::shared_ptr<repository::analytics::Rollups> rollups_;
  std::shared_ptr<an::Filler> filler_;
  std::shared_ptr<logx::CaptureHandler> capture_ = std::make_shared<logx::CaptureHandler>();
};

TEST_F(RollupWarmTest, ALeaseHeldByAnotherProcessLeavesThePharmacyAloneSilently) {
  auto other = OpenOther();
  ASSERT_TRUE(other) << other.error().Message();
  PassFunc pass = WarmEveryPharmacy(Deps({kWarmNord}));
  const store::lease::RunOutcome held = LeasesOf(*other)->RunExclusive(
      ctx_, kWarmNord, "day-rollup-warm", [&](const ctx::Context&) -> errs::Result<void> {
        auto passed = pass(ctx_);
        EXPECT_TRUE(passed) << passed.error().Message();
        return {};
      });
  ASSERT_TRUE(held.ran) << held.err.Message();
  EXPECT_EQ(orders_->reads.load(), 0);
  EXPECT_TRUE(capture_->Records().empty());
  EXPECT_FALSE(YesterdayStored(kWarmNord));

  // Released: the next pass fills the missing days in one read.
  ASSERT_TRUE(pass(ctx_));
  EXPECT_EQ(orders_->reads.load(), 1);
  EXPECT_TRUE(YesterdayStored(kWarmNord));
  EXPECT_TRUE(capture_->Records().empty());
}

TEST_F(RollupWarmTest, AFailingPharmacyIsLoggedAndTheNextIsWarmed) {
  orders_->refused = kWarmNord;
  ASSERT_TRUE(WarmEveryPharmacy(Deps({kWarmNord, kWarmSued}))(ctx_));
  auto records = capture_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "analytics: a pharmacy's day rollups could not be warmed");
  EXPECT_EQ(records[0].level, logx::Level::kWarn);
  const std::string line = capture_->Lines()[0];
  EXPECT_NE(line.find("pharmacy=nord"), std::string::npos) << line;
  EXPECT_NE(line.find("shop unreachable"), std::string::npos) << line;
  EXPECT_TRUE(YesterdayStored(kWarmSued));

  RollupWarmDeps unlisted = Deps({});
  unlisted.pharmacies = [](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
    return errs::Fail(errs::New("who are we"));
  };
  EXPECT_EQ(WarmEveryPharmacy(unlisted)(ctx_).error().Message(), "who are we");
}

TEST_F(RollupWarmTest, BuiltOnlyForAFillerWithASourceAndNamedPharmacies) {
  RollupWarmDeps deps = Deps({kWarmNord});
  deps.pharmacies = {};
  EXPECT_EQ(BuildRollupWarmCycle(deps), nullptr);
  deps = Deps({kWarmNord});
  deps.filler = std::make_shared<an::Filler>(
      an::FillerOptions{.store = rollups_,
                        .source = nullptr,
                        .now = [] { return kWarmNow; },
                        .loc = clock::LoadZone("Europe/Berlin").value(),
                        .today_window = {},
                        .timeout = {}});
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
  EXPECT_EQ(timers.AwaitRequests(1)[0], std::chrono::hours(1));
  EXPECT_TRUE(YesterdayStored(kWarmNord));
  cancel();
  cycle->Wait();
  EXPECT_EQ(timers.Stopped(), 1u);
}

}  // namespace
}  // namespace kalvento::app::runtime
