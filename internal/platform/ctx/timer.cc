#include <algorithm>

#include "internal/platform/ctx/node.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx::internal {
namespace {

// A watched function that escapes with an exception has broken the timer's
// thread; there is no caller that could handle it.
void RunWatched(const std::function<void()>& fn) noexcept { fn(); }

}  // namespace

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
    for (const TimerEntry& entry : due_) entry.scope->timed_ = false;
    due_.clear();
    // Nor may a watch's owner find it still queued.
    while (first_watch_ != nullptr) UnlinkWatch(first_watch_);
  }
  changed_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

void Timer::Add(const std::shared_ptr<Scope>& scope, SteadyTime when) {
  sync::MutexLock lock(mu_);
  if (stopping_) return;
  due_.emplace_back();
  SiftUp(due_.size() - 1, TimerEntry{when, added_++, scope, scope.get()});
  scope->timed_ = true;
  WakeFor(when);
}

void Timer::WakeFor(SteadyTime when) {
  // The one thread of the process-wide timer, started with its first entry
  // and joined by its destructor.
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Loop(); });
  } else if (when < wake_at_) {
    changed_.NotifyAll();
  }
}

void Timer::AddWatch(Watch* watch) {
  sync::MutexLock lock(mu_);
  if (stopping_) return;
  // Nearly every watch is due after those waiting (the same budget, made
  // later), so its place is looked for from the back.
  Watch* before = last_watch_;
  while (before != nullptr && watch->when_ < before->when_) before = before->prev_;
  watch->prev_ = before;
  watch->next_ = before != nullptr ? before->next_ : first_watch_;
  (watch->next_ != nullptr ? watch->next_->prev_ : last_watch_) = watch;
  (before != nullptr ? before->next_ : first_watch_) = watch;
  watch->state_.store(Watch::State::kWaiting, std::memory_order_relaxed);
  WakeFor(watch->when_);
}

bool Timer::StopWatch(Watch* watch) {
  sync::MutexLock lock(mu_);
  switch (watch->state_.load(std::memory_order_relaxed)) {
    case Watch::State::kWaiting:
      UnlinkWatch(watch);
      return true;
    case Watch::State::kRunning:
      // From inside the function itself waiting would never end.
      if (std::this_thread::get_id() != thread_.get_id()) {
        watch_ran_.Wait(lock, [watch] {
          return watch->state_.load(std::memory_order_relaxed) == Watch::State::kDone;
        });
      }
      return false;
    case Watch::State::kDone:
      return false;
  }
  return false;
}

void Timer::UnlinkWatch(Watch* watch) {
  (watch->prev_ != nullptr ? watch->prev_->next_ : first_watch_) = watch->next_;
  (watch->next_ != nullptr ? watch->next_->prev_ : last_watch_) = watch->prev_;
  watch->prev_ = nullptr;
  watch->next_ = nullptr;
  watch->state_.store(Watch::State::kDone, std::memory_order_release);
}

Watch* Timer::TakeFirstWatch() {
  Watch* watch = first_watch_;
  first_watch_ = watch->next_;
  (first_watch_ != nullptr ? first_watch_->prev_ : last_watch_) = nullptr;
  watch->next_ = nullptr;
  watch->state_.store(Watch::State::kRunning, std::memory_order_relaxed);
  return watch;
}

void Timer::Remove(Scope* scope) {
  sync::MutexLock lock(mu_);
  if (!scope->timed_) return;
  Take(scope->timer_slot_);
  scope->timed_ = false;
}

// A queued scope's slot belongs to this lock, which the caller holds.
void Timer::Place(std::size_t slot, TimerEntry entry) {
  entry.scope->timer_slot_ = slot;
  due_[slot] = std::move(entry);
}

void Timer::SiftUp(std::size_t slot, TimerEntry entry) {
  while (slot > 0) {
    const std::size_t parent = (slot - 1) / 2;
    if (!entry.Before(due_[parent])) break;
    Place(slot, std::move(due_[parent]));
    slot = parent;
  }
  Place(slot, std::move(entry));
}

void Timer::SiftDown(std::size_t slot, TimerEntry entry) {
  const std::size_t n = due_.size();
  for (;;) {
    std::size_t child = 2 * slot + 1;
    if (child >= n) break;
    if (child + 1 < n && due_[child + 1].Before(due_[child])) ++child;
    if (!due_[child].Before(entry)) break;
    Place(slot, std::move(due_[child]));
    slot = child;
  }
  Place(slot, std::move(entry));
}

TimerEntry Timer::Take(std::size_t slot) {
  TimerEntry taken = std::move(due_[slot]);
  TimerEntry last = std::move(due_.back());
  due_.pop_back();
  if (slot < due_.size()) {
    // The last entry fills the gap, moving whichever way its deadline says.
    if (slot > 0 && last.Before(due_[(slot - 1) / 2])) {
      SiftUp(slot, std::move(last));
    } else {
      SiftDown(slot, std::move(last));
    }
  }
  return taken;
}

void Timer::Loop() {
  sync::MutexLock lock(mu_);
  while (!stopping_) {
    const SteadyTime now = std::chrono::steady_clock::now();
    const bool scope_due = !due_.empty() && due_.front().when <= now;
    const bool watch_due = first_watch_ != nullptr && first_watch_->when_ <= now;
    // Of a deadline and a watch due at once the deadline ends first, as a
    // context ends before the functions waiting on it run.
    if (watch_due && (!scope_due || first_watch_->when_ < due_.front().when)) {
      Watch* watch = TakeFirstWatch();
      lock.Unlock();
      // Its owner waits in Stop meanwhile, so the function stays.
      RunWatched(watch->fn_);
      lock.Lock();
      // The last the timer touches the watch: its owner may let it go at
      // once.
      watch->state_.store(Watch::State::kDone, std::memory_order_release);
      watch_ran_.NotifyAll();
      continue;
    }
    if (!scope_due) {
      // A wake-up still ahead is kept even when the deadline it was set
      // for went (its scope ended, its watch was stopped): the thread wakes
      // once in vain instead of once per deadline added later.
      if (wake_at_ <= now) wake_at_ = SteadyTime::max();
      if (!due_.empty()) wake_at_ = std::min(wake_at_, due_.front().when);
      if (first_watch_ != nullptr) wake_at_ = std::min(wake_at_, first_watch_->when_);
      if (wake_at_ == SteadyTime::max()) {
        changed_.Wait(lock);
      } else {
        changed_.WaitUntil(lock, wake_at_);
      }
      continue;
    }
    TimerEntry entry = Take(0);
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
