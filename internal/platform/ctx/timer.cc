#include <algorithm>

#include "internal/platform/ctx/node.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx::internal {

Timer& Timer::Instance() {
  // Built on first use; the only process-wide timer (see node.h).
  static Timer timer;
  return timer;
}

Timer::~Timer() {
  {
    sync::MutexLock lock(mu_);
    stopping_ = true;
    // Scopes that outlive the timer must not reach back into it.
    for (auto& [when, entry] : due_) entry.scope->timed_ = false;
    due_.clear();
  }
  changed_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

void Timer::Add(const std::shared_ptr<Scope>& scope, SteadyTime when) {
  sync::MutexLock lock(mu_);
  if (stopping_) return;
  auto it = due_.emplace(when, TimerEntry{scope, scope.get()});
  scope->timer_entry_ = it;
  scope->timed_ = true;
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Loop(); });
  } else if (when < wake_at_) {
    changed_.NotifyAll();
  }
}

void Timer::Remove(Scope* scope) {
  sync::MutexLock lock(mu_);
  if (!scope->timed_) return;
  due_.erase(scope->timer_entry_);
  scope->timed_ = false;
}

void Timer::Loop() {
  sync::MutexLock lock(mu_);
  while (!stopping_) {
    const SteadyTime now = std::chrono::steady_clock::now();
    if (due_.empty() || now < due_.begin()->first) {
      // A wake-up still ahead is kept even when the deadline it was set
      // for went (its scope ended): the thread wakes once in vain instead
      // of once per deadline added later.
      if (wake_at_ <= now) wake_at_ = SteadyTime::max();
      if (!due_.empty()) wake_at_ = std::min(wake_at_, due_.begin()->first);
      if (wake_at_ == SteadyTime::max()) {
        changed_.Wait(lock);
      } else {
        changed_.WaitUntil(lock, wake_at_);
      }
      continue;
    }
    TimerEntry entry = due_.begin()->second;
    due_.erase(due_.begin());
    entry.scope->timed_ = false;
    std::shared_ptr<Scope> scope = entry.weak.lock();
    if (!scope) continue;
    lock.Unlock();
    scope->End(kDeadlineExceeded);
    // Dropped before relocking: the last reference may free the scope.
    scope.reset();
    lock.Lock();
  }
}

}  // namespace kalvento::ctx::internal
