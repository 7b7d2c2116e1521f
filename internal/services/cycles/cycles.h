#pragma once

// What every background cycle shares: waits from an injectable timer
// factory, the two panic guards, and the plain fixed-period loop (a pass at
// once, then one pass per period after the end of the previous one). A
// failed pass is logged at WARN and the cycle goes on; a panic inside a pass
// is a failed pass; a panic outside a pass ends that cycle only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/cycles/setup_wait.h"

namespace kalvento::cycles {

// One wait of a cycle.
class Timer {
 public:
  virtual ~Timer() = default;
  // Blocks until the timer fires (true) or the context ends (false).
  virtual bool Wait(const ctx::Context& c) = 0;
  // Whether the timer was stopped before it fired; a cycle calls it when
  // it abandons the wait.
  virtual bool Stop() = 0;
};
using TimerFactory = std::function<std::unique_ptr<Timer>(std::chrono::nanoseconds)>;

// A timer on the steady clock.
std::unique_ptr<Timer> RealTimer(std::chrono::nanoseconds d);

using PassFunc = std::function<errs::Result<void>(const ctx::Context&)>;

// Runs the loop; an exception escaping it is logged at ERROR "background
// task panicked and was stopped" with task, panic and stack, and ends it.
void LoopWithoutPanic(const logx::Logger& log, std::string_view task,
                      const std::function<void()>& loop);

// Runs one pass; an exception escaping it becomes the error "<task>: the
// pass panicked: <value>\n<stack>".
errs::Result<void> PassWithoutPanic(std::string_view task,
                                    const std::function<errs::Result<void>()>& pass);

// The fixed-period cycle of the retention, rollup-warm and update work.
struct PlainCycleOptions {
  std::string task{};     // "retention"
  std::string message{};  // the WARN line of a failed pass
  // The INFO line said once while the installation names no pharmacy yet
  // (see SetupWait); empty: that wait is a failed pass like any other.
  std::string waiting{};
  // With a waiting line: looks again this soon while the set-up is not done
  // (zero: a whole period later), so the first pass follows the set-up.
  std::chrono::nanoseconds setup_recheck{0};
  std::chrono::nanoseconds period{0};
  PassFunc pass{};
  TimerFactory timer{};               // RealTimer when unset
  std::optional<logx::Logger> log{};  // the process default when unset
};

class PlainCycle {
 public:
  explicit PlainCycle(PlainCycleOptions options);
  ~PlainCycle() { Wait(); }
  PlainCycle(const PlainCycle&) = delete;
  PlainCycle& operator=(const PlainCycle&) = delete;

  // Runs the loop in a task of its own until c ends; a second start is
  // ignored.
  void Start(const ctx::Context& c);
  // Waits for the task to end (after the context was cancelled).
  void Wait();

 private:
  void Loop(const ctx::Context& c);

  PlainCycleOptions options_;
  logx::Logger log_;
  std::unique_ptr<SetupWait> wait_;
  std::jthread task_;
};

}  // namespace kalvento::cycles
