#include "internal/services/cycles/automation_cycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/apptest/test_support.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::cycles {
namespace {

using namespace std::chrono_literals;

TEST(AutomationCycleTest, TheWaitFollowsTheCadenceWithinItsBounds) {
  struct Case {
    std::string name;
    errs::Result<std::chrono::nanoseconds> cadence;
    std::chrono::nanoseconds wait;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {"30 s is raised to a minute", 30s, 60s, ""},
      {"zero is the shipped cadence", 0s, 5min, ""},
      {"ten minutes stay", 10min, 10min, ""},
      {"negative is raised to a minute", -1s, 60s, ""},
      {"unreadable", errs::Fail(errs::New("settings: down")), 5min,
       R"(level=WARN msg="prescription automation: the cadence could not be read, using the )"
       R"(shipped one" error="settings: down" interval=5m0s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = std::make_shared<logx::CaptureHandler>();
    auto cycle = AutomationCycle::New({
        .sweep = [](const ctx::Context&) {},
        .interval = [&](const ctx::Context&) { return c.cadence; },
        .log = logx::Logger(capture),
    });
    ASSERT_NE(cycle, nullptr);
    EXPECT_EQ(cycle->NextWait(ctx::Background()), c.wait);
    const std::vector<std::string> lines = capture->Lines();
    if (c.warning.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
    }
  }
  EXPECT_EQ(AutomationCycle::New({.sweep = [](const ctx::Context&) {}}), nullptr);
}

// Counts sweeps; a sweep may be held until the context ends.
class Sweeps {
 public:
  void Sweep(const ctx::Context& c) {
    {
      sync::MutexLock lock(mu_);
      ++count_;
      cv_.NotifyAll();
    }
    if (hold_) static_cast<void>(c.WaitFor(std::chrono::hours(1)));
  }
  void AwaitCount(int n) {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return count_ >= n; });
  }
  int Count() {
    sync::MutexLock lock(mu_);
    return count_;
  }
  bool hold_ = false;

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  int count_ KV_GUARDED_BY(mu_) = 0;
};

TEST(AutomationCycleTest, TheFirstSweepComesOneCadenceAfterStart) {
  app::apptest::ManualTimers timers;
  Sweeps sweeps;
  auto cycle = AutomationCycle::New({
      .sweep = [&](const ctx::Context& c) { sweeps.Sweep(c); },
      .interval = [](const ctx::Context&) -> errs::Result<std::chrono::nanoseconds> {
        return 2min;
      },
      .timer = timers.Factory(),
  });
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cycle->Start(c);
  EXPECT_EQ(timers.AwaitRequests(1), std::vector<std::chrono::nanoseconds>{2min});
  EXPECT_EQ(sweeps.Count(), 0);
  timers.Fire(1);
  sweeps.AwaitCount(1);
  timers.AwaitRequests(2);
  cancel();
  cycle->Wait();
  EXPECT_EQ(sweeps.Count(), 1);
  EXPECT_GE(timers.Stopped(), 1u);
}

TEST(AutomationCycleTest, ACancelWhileATickWaitsForTheWorkerEndsBothWithoutAnotherSweep) {
  app::apptest::ManualTimers timers;
  Sweeps sweeps;
  sweeps.hold_ = true;
  auto cycle = AutomationCycle::New({
      .sweep = [&](const ctx::Context& c) { sweeps.Sweep(c); },
      .interval = [](const ctx::Context&) -> errs::Result<std::chrono::nanoseconds> {
        return 1min;
      },
      .timer = timers.Factory(),
  });
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cycle->Start(c);
  timers.AwaitRequests(1);
  timers.Fire(1);
  // The worker is in its (held) sweep while the clock's next tick comes.
  sweeps.AwaitCount(1);
  timers.AwaitRequests(2);
  timers.Fire(2);
  cancel();
  cycle->Wait();
  EXPECT_EQ(sweeps.Count(), 1);
}

}  // namespace
}  // namespace kalvento::cycles
