#pragma once

// A clock the test moves. Sleepers wait until the test has advanced the
// time past their end, or, with jumping on, move the time there at once,
// so no test waits for real time to pass.

#include <chrono>
#include <cstddef>

#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/platform/ctx/wait.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::telemedicine::pacing::pacingtest {

inline const clock::Instant kT0 = clock::Instant(std::chrono::seconds(1'790'000'000));

class ManualClock final : public Clock {
 public:
  explicit ManualClock(bool jump = false) : jump_(jump) {}

  clock::Instant Now() override {
    sync::MutexLock lock(mu_);
    return now_;
  }
  errs::Error Sleep(const ctx::Context& c, std::chrono::nanoseconds d) override {
    if (d <= std::chrono::nanoseconds::zero()) return c.Err();
    sync::MutexLock lock(mu_);
    const clock::Instant end = now_ + d;
    ++sleeps_;
    if (jump_) {
      if (errs::Error err = c.Err()) return err;
      now_ = end;
      cv_.NotifyAll();
      return {};
    }
    cv_.NotifyAll();
    return ctx::Wait(c, lock, cv_, [&]() KV_REQUIRES(mu_) { return now_ >= end; });
  }

  void Advance(std::chrono::nanoseconds d) {
    sync::MutexLock lock(mu_);
    now_ += d;
    cv_.NotifyAll();
  }
  void Set(clock::Instant t) {
    sync::MutexLock lock(mu_);
    now_ = t;
    cv_.NotifyAll();
  }
  // Waits until n sleeps have begun in all; false after a generous real
  // minute, which only a broken test reaches.
  bool AwaitSleeps(std::size_t n) {
    sync::MutexLock lock(mu_);
    return cv_.WaitFor(lock, std::chrono::minutes(1),
                       [&]() KV_REQUIRES(mu_) { return sleeps_ >= n; });
  }

 private:
  const bool jump_;
  sync::Mutex mu_;
  sync::CondVar cv_;
  clock::Instant now_ KV_GUARDED_BY(mu_) = kT0;
  std::size_t sleeps_ KV_GUARDED_BY(mu_) = 0;
};

}  // namespace kalvento::integrations::telemedicine::pacing::pacingtest
