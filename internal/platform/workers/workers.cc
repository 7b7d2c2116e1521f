#include "internal/platform/workers/workers.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace kalvento::workers {

Pool::Pool(PoolOptions options)
    : name_(std::move(options.name)),
      max_threads_(static_cast<std::size_t>(std::max(1, options.workers))),
      queue_limit_(options.queue_limit),
      log_(options.log ? *options.log : logx::Default()),
      scope_(ctx::WithCancel(options.base ? *options.base : ctx::Background())) {}

Pool::~Pool() { Close(); }

errs::Result<void> Pool::Submit(Task task) {
  sync::MutexLock lock(mu_);
  if (closed_) return errs::Fail(kErrClosed);
  const std::size_t startable = max_threads_ - threads_.size();
  if (queue_.size() >= free_ + startable + queue_limit_) return errs::Fail(kErrFull);
  if (queue_.size() >= free_ && startable > 0) {
    try {
      threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
      // The running threads take the task in turn; with none it would
      // never run.
      if (threads_.empty()) return errs::Fail(kErrNoThread);
    }
  }
  queue_.push_back(std::move(task));
  lock.Unlock();
  work_.NotifyOne();
  return {};
}

void Pool::Run(Task& task) {
  try {
    task(scope_.first);
  } catch (const errs::Panic& p) {
    log_.Error("worker task panicked", "pool", name_, "panic", std::string(p.what()), "stack",
               p.stack().Text());
  } catch (const std::exception& e) {
    log_.Error("worker task panicked", "pool", name_, "panic", std::string(e.what()));
  } catch (...) {
    log_.Error("worker task panicked", "pool", name_, "panic", std::string("unknown exception"));
  }
}

void Pool::Loop() {
  sync::MutexLock lock(mu_);
  for (;;) {
    ++free_;
    work_.Wait(lock, [this]() KV_REQUIRES(mu_) { return closed_ || !queue_.empty(); });
    --free_;
    // Closing still runs what was queued, under the ended context.
    if (queue_.empty()) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.Unlock();
    Run(task);
    task = nullptr;  // what the task holds goes before it counts as ended
    lock.Lock();
    --running_;
    if (running_ == 0 && queue_.empty()) idle_.NotifyAll();
  }
}

void Pool::Wait() {
  sync::MutexLock lock(mu_);
  idle_.Wait(lock, [this]() KV_REQUIRES(mu_) { return running_ == 0 && queue_.empty(); });
}

void Pool::Close() {
  std::vector<std::jthread> threads;
  {
    sync::MutexLock lock(mu_);
    closed_ = true;
    threads.swap(threads_);
  }
  scope_.second();
  work_.NotifyAll();
  for (std::jthread& t : threads) t.join();
}

}  // namespace kalvento::workers
