#pragma once

// The request budget: the rest of the chain runs in a task of its own under
// a deadline, its answer buffered, and the first of the handler's end, the
// deadline and the client's going away decides what the client receives.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/httpapi/options.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::httpapi {

// What a handler's Write reports once its budget has answered.
inline const errs::Error kErrHandlerTimeout = errs::New("http: Handler timeout");

// The server's own write limit; longer budgets push the write deadline.
inline constexpr std::chrono::seconds kServerWriteTimeout{120};

// The budget of a request by method and exact path: 120 s unless the table
// names it.
std::chrono::nanoseconds RouteBudget(const httpx::Request& r);

// The handler tasks of one API handler. A task that outlives its budget
// (an orphan) keeps running until its handler returns; Close waits for all.
class BudgetTasks {
 public:
  // Most orphans at once; beyond, new budgeted requests are refused.
  static constexpr int kMaxOrphans = 64;

  BudgetTasks() = default;
  ~BudgetTasks();
  BudgetTasks(const BudgetTasks&) = delete;
  BudgetTasks& operator=(const BudgetTasks&) = delete;

  // Runs fn in a new task; fails after Close or when no thread can be made.
  errs::Result<void> Start(std::function<void()> fn);
  // Joins every task; later Starts fail.
  void Close();

  // The count of tasks still running past their budget. Tasks hold the
  // counter rather than this object, so that no task ever ends it.
  const std::shared_ptr<std::atomic<int>>& orphans() const { return orphans_; }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void ReapLocked();

  std::mutex mu_;
  std::list<Task> tasks_;
  bool closed_ = false;
  std::shared_ptr<std::atomic<int>> orphans_ = std::make_shared<std::atomic<int>>(0);
};

// The budget step. `logger` receives the refusal of a request met while
// kMaxOrphans orphans run.
httpx::Middleware EnforceRequestBudget(BudgetFunc budget, std::shared_ptr<BudgetTasks> tasks,
                                       logx::Logger logger);

}  // namespace kalvento::httpapi
