#include "internal/platform/httpx/server_workers.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "internal/platform/sync/sync.h"
#include "internal/platform/workers/places.h"

namespace kalvento::httpx::srv {
namespace {

// Work waiting this long with every thread busy gets a thread of its own.
constexpr auto kBlockedAfter = std::chrono::milliseconds(5);
// How long a thread that ran out of work looks for more before it sleeps.
constexpr auto kSpinFor = std::chrono::microseconds(100);

}  // namespace

WorkerPool::WorkerPool(int max_threads, int eager_threads, std::chrono::nanoseconds idle_return)
    : max_threads_(static_cast<std::size_t>(std::max(1, max_threads))),
      eager_threads_(
          static_cast<std::size_t>(std::clamp(eager_threads, 1, std::max(1, max_threads)))),
      idle_return_(idle_return) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::StartThreadLocked() {
  // Without a thread to spare the running ones take the work in turn.
  if (workers::StartInFreePlace(workers_, [this](std::size_t index) { Loop(index); })) ++live_;
}

std::size_t WorkerPool::Threads() {
  sync::MutexLock lock(mu_);
  return live_;
}

void WorkerPool::Submit(std::move_only_function<void()> job) {
  sync::MutexLock lock(mu_);
  jobs_.push_back({std::move(job), std::chrono::steady_clock::now()});
  queued_.store(jobs_.size(), std::memory_order_release);
  if (spinning_ >= jobs_.size()) return;  // a spinning thread takes it
  if (idle_ + spinning_ >= jobs_.size()) {
    // Woken after the lock is given up, so the thread does not block on it.
    lock.Unlock();
    cv_.NotifyOne();
    return;
  }
  if (live_ < eager_threads_) {
    StartThreadLocked();
    return;
  }
  if (live_ < max_threads_) {
    if (!watcher_.joinable()) {
      try {
        watcher_ = std::thread([this] { Watch(); });
      } catch (const std::system_error&) {
        // Without a watcher the pool stays at its eager size.
      }
    }
    if (watcher_asleep_) watch_cv_.NotifyOne();
  }
}

void WorkerPool::Watch() {
  sync::MutexLock lock(mu_);
  while (!stopping_) {
    if (jobs_.empty() || live_ >= max_threads_) {
      watcher_asleep_ = true;
      watch_cv_.Wait(lock);
      watcher_asleep_ = false;
      continue;
    }
    const auto waited = std::chrono::steady_clock::now() - jobs_.front().queued;
    if (waited >= kBlockedAfter && idle_ < jobs_.size() &&
        FreeThreadsLocked(std::chrono::steady_clock::now()) < eager_threads_) {
      StartThreadLocked();
      continue;
    }
    // Not yet long enough, or threads still free: look again later.
    watch_cv_.WaitFor(lock, waited < kBlockedAfter ? kBlockedAfter - waited : kBlockedAfter);
  }
}

std::size_t WorkerPool::FreeThreadsLocked(std::chrono::steady_clock::time_point now) const {
  std::size_t free = 0;
  for (const Worker& w : workers_) {
    if (w.ended) continue;
    if (w.busy_since == std::chrono::steady_clock::time_point::max() ||
        now - w.busy_since < kBlockedAfter) {
      ++free;
    }
  }
  return free;
}

void WorkerPool::Loop(std::size_t index) {
  sync::MutexLock lock(mu_);
  for (;;) {
    if (jobs_.empty() && !stopping_) {
      // Under steady load the next job comes within microseconds: looking
      // for it a little while, giving the processor up meanwhile, spares the
      // submitting thread a wake-up call per request.
      ++spinning_;
      lock.Unlock();
      const auto until = std::chrono::steady_clock::now() + kSpinFor;
      while (queued_.load(std::memory_order_acquire) == 0 &&
             std::chrono::steady_clock::now() < until) {
        ::sched_yield();
      }
      lock.Lock();
      --spinning_;
    }
    ++idle_;
    const bool woken = cv_.WaitFor(
        lock, idle_return_, [this]() KV_REQUIRES(mu_) { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woken) {
      // No work for a while: a thread beyond the eager ones is given back.
      if (live_ > eager_threads_) {
        workers_[index].ended = true;
        --live_;
        return;
      }
      continue;
    }
    if (jobs_.empty()) return;
    std::move_only_function<void()> job = std::move(jobs_.front().run);
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_release);
    workers_[index].busy_since = std::chrono::steady_clock::now();
    lock.Unlock();
    job();
    job = nullptr;
    lock.Lock();
    workers_[index].busy_since = std::chrono::steady_clock::time_point::max();
  }
}

void WorkerPool::Stop() {
  std::vector<std::jthread> threads;
  std::thread watcher;
  {
    sync::MutexLock lock(mu_);
    stopping_ = true;
    // The places stay: a thread finishing its job still notes it there.
    for (Worker& w : workers_) threads.push_back(std::move(w.thread));
    watcher.swap(watcher_);
    cv_.NotifyAll();
    watch_cv_.NotifyAll();
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  if (watcher.joinable()) watcher.join();
}

}  // namespace kalvento::httpx::srv
