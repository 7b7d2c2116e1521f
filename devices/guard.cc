#include "devices/guard.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "internal/platform/ctx/wait.h"
#include "internal/platform/format/format.h"
#include "internal/platform/workers/places.h"

namespace kalvento::devices {

// One call: its operation, and the one-place mailbox between the guard and
// the thread that runs it.
struct Guard::Call {
  Call(Operation o, ctx::Context c) : op(std::move(o)), context(std::move(c)) {}

  enum class State { kQueued, kRunning, kDone };

  Operation op;
  const ctx::Context context;
  // Under the guard's lock, which the analysis cannot name from here.
  State state = State::kQueued;
  bool abandoned = false;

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
  std::vector<Worker> workers;
  {
    sync::MutexLock lock(mu_);
    closed_ = true;
    workers.swap(workers_);
  }
  work_.NotifyAll();
  for (Worker& w : workers) {
    if (w.thread.joinable()) w.thread.join();
  }
}

std::size_t Guard::ThreadsAllowedLocked() const {
  return static_cast<std::size_t>(kWorkers) +
         std::min(abandoned_, static_cast<std::size_t>(kAbandoned));
}

bool Guard::StartThreadLocked() {
  if (!workers::StartInFreePlace(workers_, [this](std::size_t index) { Loop(index); })) {
    return false;
  }
  ++live_;
  return true;
}

errs::Error Guard::AdmitLocked(std::shared_ptr<Call> call) {
  if (closed_) return errs::Errorf("%w: the guard is closed", kErrDeviceFailure);
  // Every thread is taken when the free ones already have a call each.
  if (free_ <= queue_.size() && !(live_ < ThreadsAllowedLocked() && StartThreadLocked())) {
    if (live_ == 0) return errs::Errorf("%w: no thread to run the call", kErrDeviceFailure);
    if (live_ <= abandoned_) {
      // Nothing to wait for: every thread runs an operation the guard gave
      // up on, and no more are started.
      return errs::Errorf("%w: the device has not answered %d earlier calls", kErrDeviceFailure,
                          abandoned_);
    }
    if (queue_.size() >= free_ + kWaiting) {
      return errs::Errorf("%w: %d calls already wait for the device", kErrDeviceFailure,
                          queue_.size());
    }
  }
  queue_.push_back(std::move(call));
  return errs::Error();
}

void Guard::GiveUp(Call& call) {
  sync::MutexLock lock(mu_);
  switch (call.state) {
    case Call::State::kQueued: {
      // Nobody waits for its result any more: it is not run.
      const auto it = std::find_if(queue_.begin(), queue_.end(),
                                   [&call](const auto& queued) { return queued.get() == &call; });
      if (it != queue_.end()) queue_.erase(it);
      call.state = Call::State::kDone;
      return;
    }
    case Call::State::kRunning:
      call.abandoned = true;
      ++abandoned_;
      // The thread it holds is made up for, for a call already waiting.
      if (free_ < queue_.size() && live_ < ThreadsAllowedLocked()) StartThreadLocked();
      return;
    case Call::State::kDone:
      return;
  }
}

void Guard::Loop(std::size_t index) {
  sync::MutexLock lock(mu_);
  for (;;) {
    ++free_;
    work_.Wait(lock, [this]() KV_REQUIRES(mu_) { return closed_ || !queue_.empty(); });
    --free_;
    // Closing still runs what was queued.
    if (queue_.empty()) return;
    std::shared_ptr<Call> call = std::move(queue_.front());
    queue_.pop_front();
    call->state = Call::State::kRunning;
    lock.Unlock();
    call->Put(RunContained(call->op, call->context));
    lock.Lock();
    call->state = Call::State::kDone;
    if (call->abandoned) --abandoned_;
    lock.Unlock();
    call.reset();  // what the operation holds goes outside the lock
    lock.Lock();
    // A thread started in place of an abandoned operation ends once that
    // operation is back.
    if (queue_.empty() && !closed_ && live_ > ThreadsAllowedLocked()) {
      workers_[index].ended = true;
      --live_;
      return;
    }
  }
}

errs::Result<void> Guard::Run(const ctx::Context& c, std::chrono::nanoseconds timeout,
                              Operation op) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  auto [derived, cancel] = ctx::WithTimeout(c, timeout);
  // The operation runs under the caller's bounded context: its deadline is
  // the caller's to set.
  auto call = std::make_shared<Call>(std::move(op), derived);
  {
    sync::MutexLock lock(mu_);
    if (errs::Error refused = AdmitLocked(call)) {
      lock.Unlock();
      cancel();
      return errs::Fail(refused);
    }
  }
  work_.NotifyOne();

  sync::MutexLock lock(call->mu);
  errs::Error ended = ctx::Wait(derived, lock, call->cv, [&call]() KV_REQUIRES(call->mu) {
    return call->result.has_value();
  });
  // When the context has ended by the time the wait returns, the end wins: an
  // operation that answers because its context ended did not finish in time.
  if (!ended) ended = derived.Err();
  if (!ended) {
    errs::Result<void> out = std::move(*call->result);
    lock.Unlock();
    cancel();
    return out;
  }
  lock.Unlock();
  GiveUp(*call);
  cancel();
  if (errs::Is(ended, ctx::kDeadlineExceeded)) {
    return errs::Fail(errs::Errorf("%w after %s", kErrTimeout, format::DurationString(timeout)));
  }
  return errs::Fail(ended);
}

}  // namespace kalvento::devices
