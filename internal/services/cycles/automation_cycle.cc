#include "internal/services/cycles/automation_cycle.h"

#include <utility>

namespace kalvento::cycles {

bool TickHandOff::Give(const ctx::Context& c, clock::Instant tick) {
  // The context's end wakes the waits; the wake takes the lock, so it
  // cannot fall between a check and its wait.
  ctx::StopFunc stop = ctx::AfterFunc(c, [this] {
    sync::MutexLock lock(mu_);
    cv_.NotifyAll();
  });
  bool taken = false;
  {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return !tick_.has_value() || closed_ || c.Done(); });
    if (!closed_ && !c.Done()) {
      tick_ = tick;
      cv_.NotifyAll();
      cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return !tick_.has_value() || closed_ || c.Done(); });
      taken = !tick_.has_value();
      // A tick nobody took is withdrawn: the worker never sweeps after the
      // clock gave up.
      tick_.reset();
    }
  }
  stop();
  return taken;
}

std::optional<clock::Instant> TickHandOff::Take(const ctx::Context& c) {
  ctx::StopFunc stop = ctx::AfterFunc(c, [this] {
    sync::MutexLock lock(mu_);
    cv_.NotifyAll();
  });
  std::optional<clock::Instant> out;
  {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return tick_.has_value() || closed_ || c.Done(); });
    if (tick_.has_value() && !closed_ && !c.Done()) {
      out = tick_;
      tick_.reset();
      cv_.NotifyAll();
    }
  }
  stop();
  return out;
}

void TickHandOff::Close() {
  sync::MutexLock lock(mu_);
  closed_ = true;
  cv_.NotifyAll();
}

std::unique_ptr<AutomationCycle> AutomationCycle::New(AutomationCycleOptions options) {
  if (!options.sweep || !options.interval) return nullptr;
  return std::unique_ptr<AutomationCycle>(new AutomationCycle(std::move(options)));
}

AutomationCycle::AutomationCycle(AutomationCycleOptions options)
    : options_(std::move(options)), log_(options_.log ? *options_.log : logx::Default()) {
  if (!options_.timer) options_.timer = RealTimer;
  if (!options_.now) options_.now = clock::Now;
  if (!options_.waiting.empty()) wait_ = std::make_unique<SetupWait>(log_, options_.waiting);
}

void AutomationCycle::Start(const ctx::Context& c) {
  if (clock_.joinable() || worker_.joinable()) return;
  worker_ = std::jthread([this, c] { LoopWithoutPanic(log_, "automation", [&] { Work(c); }); });
  clock_ = std::jthread([this, c] {
    LoopWithoutPanic(log_, "automation-clock", [&] { Arm(c); });
    // However the clock ends, the worker ends with it.
    ticks_.Close();
  });
}

void AutomationCycle::Wait() {
  if (clock_.joinable()) clock_.join();
  if (worker_.joinable()) worker_.join();
}

std::chrono::nanoseconds AutomationCycle::NextWait(const ctx::Context& c) {
  auto cadence = options_.interval(c);
  if (!cadence) {
    if (wait_ && wait_->Waiting(cadence.error())) return kAutomationShippedCadence;
    log_.Warn("prescription automation: the cadence could not be read, using the shipped one",
              "error", cadence.error(), "interval",
              std::chrono::nanoseconds(kAutomationShippedCadence));
    return kAutomationShippedCadence;
  }
  if (*cadence == std::chrono::nanoseconds::zero()) return kAutomationShippedCadence;
  return std::max<std::chrono::nanoseconds>(*cadence, kAutomationShortestCadence);
}

void AutomationCycle::Arm(const ctx::Context& c) {
  while (!c.Done()) {
    std::unique_ptr<Timer> timer = options_.timer(NextWait(c));
    if (!timer->Wait(c)) {
      // The stop's answer does not matter: the clock ends either way.
      timer->Stop();
      return;
    }
    if (!ticks_.Give(c, options_.now())) return;
  }
}

void AutomationCycle::Work(const ctx::Context& c) {
  while (ticks_.Take(c).has_value()) options_.sweep(c);
}

}  // namespace kalvento::cycles
