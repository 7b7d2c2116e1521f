#pragma once

// A one-shot broadcast: fired once, waited for by any number of tasks, each
// of which may give up when its own context ends. Its lock is its own, so a
// waiter holds no lock of the code that fires it.

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ctx/wait.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ctx {

class Signal {
 public:
  // Wakes every waiter, now and later. Firing again changes nothing.
  void Fire() {
    {
      sync::MutexLock lock(mu_);
      fired_ = true;
    }
    cv_.NotifyAll();
  }
  // The absent error once fired; the context's Err() when it ends first.
  errs::Error Wait(const Context& c) {
    sync::MutexLock lock(mu_);
    return ctx::Wait(c, lock, cv_, [this]() KV_REQUIRES(mu_) { return fired_; });
  }

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  bool fired_ KV_GUARDED_BY(mu_) = false;
};

}  // namespace kalvento::ctx
