#include "internal/services/cycles/retention_cycle.h"

#include <gtest/gtest.h>

#include "app/apptest/test_support.h"
#include "internal/services/sweeps/sweeps_test_support.h"

namespace kalvento::cycles {
namespace {

const tenant::ID kNordPharmacy = tenant::MustParse("nord");

using sweeps::testing::MessagesOf;

class RetentionCycleTest : public sweeps::testing::RetentionStoreTest {
 protected:
  RetentionCycleDeps Deps(std::vector<tenant::ID> pharmacies) {
    return RetentionCycleDeps{.sweep = SweepDeps(std::move(pharmacies)), .timer = {}};
  }
};

TEST_F(RetentionCycleTest, NoNamedPharmacyBuildsNoCycle) {
  RetentionCycleDeps deps = Deps({});
  deps.sweep.pharmacies =
      PharmacyListOf(std::make_shared<app::installation::InstallationPharmacies>());
  EXPECT_EQ(BuildRetentionCycle(deps), nullptr);
  EXPECT_EQ(MessagesOf(*capture_),
            std::vector<std::string>{
                "retention: NO sweep on this installation — it names no pharmacy, so nothing is "
                "ever pruned. Set KALVENTO_PHARMACY, or let the shop or telemedicine belong to "
                "the setup record."});
}

TEST_F(RetentionCycleTest, CycleSweepsAtOnceAndStopsInTheDailyWait) {
  app::apptest::ManualTimers timers;
  RetentionCycleDeps deps = Deps({kNordPharmacy});
  deps.timer = timers.Factory();
  auto cycle = BuildRetentionCycle(deps);
  ASSERT_NE(cycle, nullptr);
  auto [c, cancel] = ctx::WithCancel(ctx_);
  cycle->Start(c);
  EXPECT_EQ(timers.AwaitRequests(1)[0], std::chrono::hours(24));
  cancel();
  cycle->Wait();
  EXPECT_EQ(MessagesOf(*capture_), std::vector<std::string>{"retention: swept"});
}

TEST(InstallationPharmaciesTest, ConfiguredOrResolved) {
  const ctx::Context c = ctx::Background();
  const tenant::ID sued = tenant::MustParse("sued");
  auto resolves = [](std::optional<tenant::ID> id) {
    return [id](const ctx::Context&) -> errs::Result<std::optional<tenant::ID>> { return id; };
  };
  EXPECT_EQ(
      app::installation::InstallationPharmacies(kNordPharmacy, false, nullptr).Current(c).value(),
      kNordPharmacy);
  EXPECT_EQ(app::installation::InstallationPharmacies(kNordPharmacy, true, resolves(sued))
                .Current(c)
                .value(),
            sued);
  EXPECT_EQ(app::installation::InstallationPharmacies(kNordPharmacy, false, resolves(sued))
                .Current(c)
                .value(),
            kNordPharmacy);
  EXPECT_EQ(
      app::installation::InstallationPharmacies({}, false, resolves(sued)).Pharmacies(c).value(),
      std::vector<tenant::ID>{sued});
  const app::installation::InstallationPharmacies unresolved({}, false, resolves(std::nullopt));
  EXPECT_TRUE(unresolved.Named());
  EXPECT_EQ(unresolved.Current(c).error(), app::installation::kErrNoPharmacy);
  EXPECT_FALSE(app::installation::InstallationPharmacies().Named());
}

}  // namespace
}  // namespace kalvento::cycles
