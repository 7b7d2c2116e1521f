#include "internal/services/cycles/cycles.h"

#include <exception>
#include <mutex>

#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::cycles {
namespace {

class SteadyTimer final : public Timer {
 public:
  explicit SteadyTimer(std::chrono::nanoseconds d)
      : deadline_(std::chrono::steady_clock::now() + d) {}

  bool Wait(const ctx::Context& c) override {
    const auto left = deadline_ - std::chrono::steady_clock::now();
    if (left > std::chrono::nanoseconds::zero() && c.WaitFor(left)) return false;
    sync::MutexLock lock(mu_);
    if (stopped_) return false;
    fired_ = true;
    return true;
  }
  bool Stop() override {
    sync::MutexLock lock(mu_);
    if (fired_ || stopped_) return false;
    stopped_ = true;
    return true;
  }

 private:
  const std::chrono::steady_clock::time_point deadline_;
  sync::Mutex mu_;
  bool fired_ KV_GUARDED_BY(mu_) = false;
  bool stopped_ KV_GUARDED_BY(mu_) = false;
};

struct Caught {
  std::string value;
  std::string stack;
};

// What escaped a task's top: its text and, for a panic, where it was thrown.
Caught Describe(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const errs::Panic& p) {
    return {p.what(), p.stack().Text()};
  } catch (const std::exception& e) {
    return {e.what(), "stack unavailable"};
  } catch (...) {
    return {"unknown exception", "stack unavailable"};
  }
}

}  // namespace

std::unique_ptr<Timer> RealTimer(std::chrono::nanoseconds d) {
  return std::make_unique<SteadyTimer>(d);
}

void LoopWithoutPanic(const logx::Logger& log, std::string_view task,
                      const std::function<void()>& loop) {
  try {
    loop();
  } catch (...) {
    const Caught caught = Describe(std::current_exception());
    log.Error("background task panicked and was stopped", "task", task, "panic", caught.value,
              "stack", caught.stack);
  }
}

errs::Result<void> PassWithoutPanic(std::string_view task,
                                    const std::function<errs::Result<void>()>& pass) {
  try {
    return pass();
  } catch (...) {
    const Caught caught = Describe(std::current_exception());
    return errs::Fail(errs::New(
        format::Sprintf("%s: the pass panicked: %s\n%s", task, caught.value, caught.stack)));
  }
}

PlainCycle::PlainCycle(PlainCycleOptions options)
    : options_(std::move(options)), log_(options_.log ? *options_.log : logx::Default()) {
  if (!options_.timer) options_.timer = RealTimer;
  if (!options_.waiting.empty()) wait_ = std::make_unique<SetupWait>(log_, options_.waiting);
}

void PlainCycle::Start(const ctx::Context& c) {
  if (task_.joinable()) return;
  task_ = std::jthread([this, c] { LoopWithoutPanic(log_, options_.task, [&] { Loop(c); }); });
}

void PlainCycle::Wait() {
  if (task_.joinable()) task_.join();
}

void PlainCycle::Loop(const ctx::Context& c) {
  while (!c.Done()) {
    auto passed = PassWithoutPanic(options_.task, [&] { return options_.pass(c); });
    const bool waiting = !passed && wait_ && wait_->Waiting(passed.error());
    if (!passed && !c.Done() && !waiting) log_.Warn(options_.message, "error", passed.error());
    const bool soon = waiting && options_.setup_recheck > std::chrono::nanoseconds::zero();
    std::unique_ptr<Timer> timer = options_.timer(soon ? options_.setup_recheck : options_.period);
    if (!timer->Wait(c)) {
      // The stop's answer does not matter: the cycle ends either way.
      timer->Stop();
      return;
    }
  }
}

}  // namespace kalvento::cycles
