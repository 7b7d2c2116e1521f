#include "internal/httpapi/networkserver/admission_slots.h"

#include "internal/platform/ctx/wait.h"

namespace kalvento::httpapi::networkserver {

errs::Result<void> AdmissionSlots::Acquire(const ctx::Context& c) {
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  sync::MutexLock lock(mu_);
  if (errs::Error err = ctx::Wait(c, lock, cv_, [this]() KV_REQUIRES(mu_) { return free_ > 0; })) {
    return errs::Fail(std::move(err));
  }
  // A slot and the end of the context may arrive together; the context
  // wins, and the slot stays free for the next waiter.
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  --free_;
  return {};
}

void AdmissionSlots::Release() {
  {
    sync::MutexLock lock(mu_);
    ++free_;
  }
  // Every waiter checks again: one whose context ended meanwhile leaves
  // without the slot, and a single wake-up would be lost on it.
  cv_.NotifyAll();
}

}  // namespace kalvento::httpapi::networkserver
