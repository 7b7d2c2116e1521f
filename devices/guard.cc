#include "devices/guard.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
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

Guard::Guard()
    : pool_(workers::PoolOptions{
          .name = "device guard", .workers = kWorkers, .queue_limit = kWaiting}) {}

Guard::~Guard() { pool_.Close(); }

errs::Result<void> Guard::Run(const ctx::Context& c, std::chrono::nanoseconds timeout,
                              Operation op) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  auto [derived, cancel] = ctx::WithTimeout(c, timeout);
  auto box = std::make_shared<Mailbox>();
  // The operation runs under the caller's bounded context, not the pool's:
  // its deadline is the caller's to set.
  if (auto submitted = pool_.Submit([box, op = std::move(op), derived](const ctx::Context&) {
        box->Put(RunContained(op, derived));
      });
      !submitted) {
    cancel();
    return errs::Fail(errs::Errorf("%w: %v", kErrDeviceFailure, submitted.error().Message()));
  }

  sync::MutexLock lock(box->mu);
  errs::Error ended = ctx::Wait(derived, lock, box->cv,
                                [&box]() KV_REQUIRES(box->mu) { return box->result.has_value(); });
  // When the context has ended by the time the wait returns, the end wins: an
  // operation that answers because its context ended did not finish in time.
  if (!ended) ended = derived.Err();
  if (!ended) {
    errs::Result<void> out = std::move(*box->result);
    lock.Unlock();
    cancel();
    return out;
  }
  lock.Unlock();
  cancel();
  if (errs::Is(ended, ctx::kDeadlineExceeded)) {
    return errs::Fail(errs::Errorf("%w after %s", kErrTimeout, format::DurationString(timeout)));
  }
  return errs::Fail(ended);
}

}  // namespace kalvento::devices
