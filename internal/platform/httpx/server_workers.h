#pragma once

// Internal to the server's .cc files: the bounded pool of threads that runs
// handlers. A few threads (one per processor) start as work arrives; beyond
// them a thread is added only when work has waited a while and threads are
// stuck in long handlers (blocked on the database, streaming an answer):
// each stuck thread is replaced so that that few stay free to run. Threads
// that are merely busy are not added to: more would only cost switches.
// Work beyond the bound waits in order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/platform/sync/sync.h"

namespace kalvento::httpx::srv {

class WorkerPool {
 public:
  // How long a thread beyond the eager ones waits for work before it ends.
  static constexpr std::chrono::seconds kIdleReturn{30};

  WorkerPool(int max_threads, int eager_threads,
             std::chrono::nanoseconds idle_return = kIdleReturn);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::move_only_function<void()> job);
  // Threads running or waiting for work.
  std::size_t Threads();
  // Runs the queued work to its end and joins the threads. Must not run on
  // one of them.
  void Stop();

 private:
  struct Job {
    std::move_only_function<void()> run;
    std::chrono::steady_clock::time_point queued;
  };
  void Loop(std::size_t index);
  std::size_t FreeThreadsLocked(std::chrono::steady_clock::time_point now) const KV_REQUIRES(mu_);
  void Watch();
  void StartThreadLocked() KV_REQUIRES(mu_);

  // One thread's place. The place of a thread that ended is taken by the
  // next thread started, which joins the one before.
  struct Worker {
    std::jthread thread;
    // When the thread started its current job; max while it waits.
    std::chrono::steady_clock::time_point busy_since = std::chrono::steady_clock::time_point::max();
    bool ended = false;
  };

  const std::size_t max_threads_;
  const std::size_t eager_threads_;
  const std::chrono::nanoseconds idle_return_;
  sync::Mutex mu_;
  sync::CondVar cv_;        // work for the threads
  sync::CondVar watch_cv_;  // work waiting, for the watcher
  std::deque<Job> jobs_ KV_GUARDED_BY(mu_);
  std::vector<Worker> workers_ KV_GUARDED_BY(mu_);
  std::size_t live_ KV_GUARDED_BY(mu_) = 0;  // workers that have not ended
  std::thread watcher_ KV_GUARDED_BY(mu_);
  std::size_t idle_ KV_GUARDED_BY(mu_) = 0;
  // The watcher waits with no time limit: only then does a job need to wake
  // it (otherwise it looks again on its own, and waking it per job would
  // cost a switch per request under load).
  bool watcher_asleep_ KV_GUARDED_BY(mu_) = false;
  // Threads looking for work for a moment before they sleep.
  std::size_t spinning_ KV_GUARDED_BY(mu_) = 0;
  // jobs_.size(), for the spinning threads to watch without the lock.
  std::atomic<std::size_t> queued_{0};
  bool stopping_ KV_GUARDED_BY(mu_) = false;
};

}  // namespace kalvento::httpx::srv
