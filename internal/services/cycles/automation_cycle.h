#pragma once

// The clock of the automatic prescription acceptance: it waits the
// pharmacy's cadence and hands the worker one tick per sweep. The hand-off
// waits until the worker takes the tick, so ticks never pile up while a
// sweep runs: the period is measured from hand-off to hand-off. There is no
// sweep at start.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/cycles/cycles.h"

namespace kalvento::cycles {

// The cadence when none is configured or it cannot be read.
inline constexpr std::chrono::minutes kAutomationShippedCadence{5};
// The shortest cadence the clock keeps.
inline constexpr std::chrono::seconds kAutomationShortestCadence{60};

// One tick at a time between the clock and the worker.
class TickHandOff {
 public:
  // Blocks until the worker took the tick (true) or c ends or the hand-off
  // is closed (false).
  bool Give(const ctx::Context& c, clock::Instant tick);
  // The next tick; none once closed or when c ends.
  std::optional<clock::Instant> Take(const ctx::Context& c);
  void Close();

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  std::optional<clock::Instant> tick_ KV_GUARDED_BY(mu_);
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

struct AutomationCycleOptions {
  // One sweep of every pharmacy.
  std::function<void(const ctx::Context&)> sweep{};
  // The configured cadence of the installation's pharmacy.
  std::function<errs::Result<std::chrono::nanoseconds>(const ctx::Context&)> interval{};
  TimerFactory timer{};               // RealTimer when unset
  clock::NowFunc now{};               // the system clock when unset
  std::optional<logx::Logger> log{};  // the process default when unset
  // The INFO line said once while the installation names no pharmacy yet
  // (see SetupWait); empty: that wait is logged as an unreadable cadence.
  std::string waiting{};
};

class AutomationCycle {
 public:
  // Null without a sweep or an interval source.
  static std::unique_ptr<AutomationCycle> New(AutomationCycleOptions options);
  ~AutomationCycle() { Wait(); }
  AutomationCycle(const AutomationCycle&) = delete;
  AutomationCycle& operator=(const AutomationCycle&) = delete;

  // Starts the clock ("automation-clock") and the worker ("automation");
  // a second start is ignored.
  void Start(const ctx::Context& c);
  void Wait();
  // The wait before the next tick: the cadence, 5 minutes for zero or an
  // unreadable one (which is logged), at least 60 s.
  std::chrono::nanoseconds NextWait(const ctx::Context& c);

 private:
  explicit AutomationCycle(AutomationCycleOptions options);
  void Arm(const ctx::Context& c);
  void Work(const ctx::Context& c);

  AutomationCycleOptions options_;
  logx::Logger log_;
  std::unique_ptr<SetupWait> wait_;
  TickHandOff ticks_;
  std::jthread clock_;
  std::jthread worker_;
};

}  // namespace kalvento::cycles
