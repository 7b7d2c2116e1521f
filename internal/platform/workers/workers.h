#pragma once

// A small pool of worker threads for background work that callers hand over
// one task at a time (searches, fills, probes). The pool owns a fixed
// number of threads, started as work arrives, and a queue whose length the
// caller bounds; a task beyond that bound is refused rather than given a
// thread of its own. Every task runs under the pool's context, which Close
// cancels before it joins the threads.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::workers {

// The answer of Submit once the pool is closed.
inline const errs::Error kErrClosed = errs::New("workers: pool closed");
// The answer of Submit when the queue holds its limit of waiting tasks.
inline const errs::Error kErrFull = errs::New("workers: queue full");
// The answer of Submit when no worker thread could be started at all.
inline const errs::Error kErrNoThread = errs::New("workers: cannot start a worker thread");

struct PoolOptions {
  // Names the pool in the log line of a task that threw.
  std::string name{};
  // Threads that run tasks at the same time; at least one.
  int workers = 1;
  // Tasks that may wait for a thread; zero lets none wait, so a task is
  // taken only while a thread is free.
  std::size_t queue_limit = 0;
  // The tasks' context derives from it; Background when absent.
  std::optional<ctx::Context> base{};
  // Where a task that threw is reported; the process default when absent.
  std::optional<logx::Logger> log{};
};

// Safe for concurrent use. Destroying the pool closes it, so a pool must not
// be destroyed by one of its own tasks.
class Pool {
 public:
  using Task = std::move_only_function<void(const ctx::Context&)>;

  explicit Pool(PoolOptions options);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues the task for the next free thread and returns at once. Refused
  // with kErrClosed after Close, with kErrFull when queue_limit tasks
  // already wait, with kErrNoThread when the pool has no thread and none
  // could be started. A task that throws is logged at ERROR "worker task
  // panicked" and its thread goes on with the next one.
  errs::Result<void> Submit(Task task);
  // Waits until no task waits or runs, cancelling none. Must not run on one
  // of the pool's threads.
  void Wait();
  // Refuses new tasks, cancels the pool's context, lets the queued tasks
  // run under the ended context (so that each settles what it stands for)
  // and joins the threads. Calling it again does nothing more. Must not run
  // on one of the pool's threads.
  void Close();

 private:
  void Loop();
  void Run(Task& task);

  const std::string name_;
  const std::size_t max_threads_;
  const std::size_t queue_limit_;
  const logx::Logger log_;
  const std::pair<ctx::Context, ctx::CancelFunc> scope_;

  sync::Mutex mu_;
  sync::CondVar work_;                          // a task queued, or closing
  sync::CondVar idle_;                          // a task ended
  std::deque<Task> queue_ KV_GUARDED_BY(mu_);   // oldest first
  std::size_t free_ KV_GUARDED_BY(mu_) = 0;     // threads waiting for work
  std::size_t running_ KV_GUARDED_BY(mu_) = 0;  // tasks being run
  bool closed_ KV_GUARDED_BY(mu_) = false;
  std::vector<std::jthread> threads_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::workers
