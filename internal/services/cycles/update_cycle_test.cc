#include "internal/services/cycles/update_cycle.h"

#include <gtest/gtest.h>

#include "app/apptest/test_support.h"
#include "internal/services/updatecheck/update_check_test_support.h"

namespace kalvento::cycles {
namespace {

using updatecheck::testing::UpdateLine;
using UpdateCycleTest = updatecheck::testing::UpdateCheckFixture;

// A transport that breaks an invariant: the check panics.
class PanickingTransport final : public httpx::RoundTripper {
 public:
  errs::Result<httpx::ClientResponse> RoundTrip(const ctx::Context&,
                                                httpx::ClientRequest) const override {
    throw errs::Panic("transport broken");
  }
};

TEST_F(UpdateCycleTest, APanickingCheckIsAFailedPassAndTheCycleGoesOn) {
  integrations::updates::Options options = service_.CheckerOptions();
  options.client = std::make_shared<PanickingTransport>();
  app::apptest::ManualTimers timers;
  UpdateCycle cycle(
      {.checker = std::make_unique<const integrations::updates::Checker>(std::move(options)),
       .timer = timers.Factory(),
       .log = log_});
  auto [c, cancel] = ctx::WithCancel(ctx_);
  cycle.Start(c);
  EXPECT_EQ(timers.AwaitRequests(1)[0], std::chrono::hours(24));
  timers.Fire(1);
  timers.AwaitRequests(2);
  cancel();
  cycle.Wait();
  const UpdateLine failed{logx::Level::kWarn, "update check: the check did not finish"};
  EXPECT_EQ(Logged(), (std::vector<UpdateLine>{failed, failed}));
  EXPECT_NE(capture_->Lines()[0].find("update-check: the pass panicked: transport broken"),
            std::string::npos);
}

TEST_F(UpdateCycleTest, WithoutACheckerTheCycleStartsAndStopsAndAsksNothing) {
  app::apptest::ManualTimers timers;
  UpdateCycle idle({.checker = nullptr, .timer = timers.Factory(), .log = log_});
  auto [c, cancel] = ctx::WithCancel(ctx_);
  idle.Start(c);
  timers.AwaitRequests(1);
  cancel();
  idle.Wait();
  EXPECT_EQ(timers.Stopped(), 1u);
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_TRUE(Logged().empty());
}

}  // namespace
}  // namespace kalvento::cycles
