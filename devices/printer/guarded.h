#pragma once

// The device guard for operations that give a value: the printer drivers'
// Submit, Job and Status run under it.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "devices/guard.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::printer {

namespace internal {
// Room for the one value of one call. Shared with the task, which may
// outlive the wait when the guard gives up on it.
template <class T>
struct ValueBox {
  sync::Mutex mu;
  std::optional<T> value KV_GUARDED_BY(mu);
};
}  // namespace internal

// Runs op under guard.Run with the given timeout. A failure of the guard
// (op's own, the deadline, the caller's cancellation, a driver fault) comes
// back alone and any value op gave is dropped; otherwise op's value.
template <class T, class Op>
errs::Result<T> Guarded(devices::Guard& guard, const ctx::Context& c,
                        std::chrono::nanoseconds timeout, Op op) {
  auto box = std::make_shared<internal::ValueBox<T>>();
  errs::Result<void> done =
      guard.Run(c, timeout, [box, op = std::move(op)](const ctx::Context& inner) mutable {
        errs::Result<T> r = op(inner);
        if (!r) return errs::Result<void>(errs::Fail(r.error()));
        sync::MutexLock lock(box->mu);
        box->value.emplace(std::move(*r));
        return errs::Result<void>();
      });
  if (!done) return errs::Fail(done.error());
  sync::MutexLock lock(box->mu);
  if (!box->value) return T{};  // unreachable: a success always left its value
  return std::move(*box->value);
}

}  // namespace kalvento::devices::printer
