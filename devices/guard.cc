#include "devices/guard.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/platform/ctx/wait.h"
#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices {

// The one-place mailbox between the guard and its task.
struct Guard::Mailbox {
  sync::Mutex mu;
  sync::CondVar cv;
  std::optional<errs::Result<void>> result KV_GUARDED_BY(mu);

  void Put(errs::Result<void> r) {
    {
      sync::MutexLock lock(mu);
      result.emplace(std::move(r));
    }
    cv.NotifyAll();
  }

  bool Done() {
    sync::MutexLock lock(mu);
    return result.has_value();
  }
};

namespace {

errs::Error DriverPanicked(const std::string& what) {
  return errs::Errorf("%w: driver panicked: %v", kErrDeviceFailure, what);
}

errs::Result<void> RunContained(const Operation& op, const ctx::Context& c) {
  try {
    return op(c);
  } catch (const std::exception& e) {
    return errs::Fail(DriverPanicked(e.what()));
  } catch (...) {
    return errs::Fail(DriverPanicked("unknown fault"));
  }
}

}  // namespace

Guard::~Guard() {
  std::vector<Task> tasks;
  {
    sync::MutexLock lock(mu_);
    tasks.swap(abandoned_);
  }
  for (Task& t : tasks) t.thread.join();
}

void Guard::JoinFinished() {
  std::vector<Task> finished;
  {
    sync::MutexLock lock(mu_);
    auto running = std::partition(abandoned_.begin(), abandoned_.end(),
                                  [](Task& t) { return !t.box->Done(); });
    std::move(running, abandoned_.end(), std::back_inserter(finished));
    abandoned_.erase(running, abandoned_.end());
  }
  for (Task& t : finished) t.thread.join();
}

errs::Result<void> Guard::Run(const ctx::Context& c, std::chrono::nanoseconds timeout,
                              Operation op) {
  JoinFinished();
  if (errs::Error err = c.Err()) return errs::Fail(err);
  auto [derived, cancel] = ctx::WithTimeout(c, timeout);
  Task task{.thread = {}, .box = std::make_shared<Mailbox>()};
  try {
    task.thread = std::thread([box = task.box, op = std::move(op), derived]() noexcept {
      box->Put(RunContained(op, derived));
    });
  } catch (const std::system_error& e) {
    cancel();
    return errs::Fail(errs::Errorf("%w: %v", kErrDeviceFailure, std::string(e.what())));
  }

  Mailbox& box = *task.box;
  sync::MutexLock lock(box.mu);
  errs::Error ended = ctx::Wait(derived, lock, box.cv,
                                [&box]() KV_REQUIRES(box.mu) { return box.result.has_value(); });
  // When the context has ended by the time the wait returns, the end wins: an
  // operation that answers because its context ended did not finish in time.
  if (!ended) ended = derived.Err();
  if (!ended) {
    errs::Result<void> out = std::move(*box.result);
    lock.Unlock();
    cancel();
    task.thread.join();  // it has answered and only has to end
    return out;
  }
  lock.Unlock();
  cancel();
  {
    sync::MutexLock own(mu_);
    abandoned_.push_back(std::move(task));
  }
  if (errs::Is(ended, ctx::kDeadlineExceeded)) {
    return errs::Fail(errs::Errorf("%w after %s", kErrTimeout, format::DurationString(timeout)));
  }
  return errs::Fail(ended);
}

}  // namespace kalvento::devices
