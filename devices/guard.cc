#include "devices/guard.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "internal/platform/format/format.h"

namespace kalvento::devices {
namespace {

// The one-place mailbox between the guard and its task. Shared, so that a
// task that outlives its guard still has somewhere to put its late result.
struct Mailbox {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<errs::Result<void>> result;

  void Put(errs::Result<void> r) {
    {
      std::lock_guard<std::mutex> lock(mu);
      result.emplace(std::move(r));
    }
    cv.notify_all();
  }
};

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

errs::Result<void> Guard(const ctx::Context& c, std::chrono::nanoseconds timeout, Operation op) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  auto [derived, cancel] = ctx::WithTimeout(c, timeout);
  auto box = std::make_shared<Mailbox>();
  try {
    // The guard does not stop an operation it gives up on: the task runs on
    // by itself and ends when the operation returns, holding only the shared
    // mailbox and the operation's own state.
    std::thread([box, op = std::move(op), derived]() noexcept {
      box->Put(RunContained(op, derived));
    }).detach();
  } catch (const std::system_error& e) {
    cancel();
    return errs::Fail(errs::Errorf("%w: %v", kErrDeviceFailure, std::string(e.what())));
  }

  std::unique_lock<std::mutex> lock(box->mu);
  errs::Error ended = ctx::Wait(derived, lock, box->cv, [&] { return box->result.has_value(); });
  // When the context has ended by the time the wait returns, the end wins: an
  // operation that answers because its context ended did not finish in time.
  if (!ended) ended = derived.Err();
  if (!ended) {
    errs::Result<void> out = std::move(*box->result);
    lock.unlock();
    cancel();
    return out;
  }
  lock.unlock();
  cancel();
  if (errs::Is(ended, ctx::kDeadlineExceeded)) {
    return errs::Fail(errs::Errorf("%w after %s", kErrTimeout, format::DurationString(timeout)));
  }
  return errs::Fail(ended);
}

}  // namespace kalvento::devices
