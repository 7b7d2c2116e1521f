#pragma once

// A fixed number of admission slots: a request takes one before it is
// admitted and gives it back when its answer ends. A request that finds
// every slot taken waits for one until its context ends.

#include <cstddef>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi::networkserver {

class AdmissionSlots {
 public:
  explicit AdmissionSlots(std::size_t capacity) : free_(capacity) {}
  AdmissionSlots(const AdmissionSlots&) = delete;
  AdmissionSlots& operator=(const AdmissionSlots&) = delete;

  // Takes a slot, or gives up with the context's error when it ends first
  // (a context that has already ended fails at once, even on a free slot).
  [[nodiscard]] errs::Result<void> Acquire(const ctx::Context& c);
  // Gives a slot taken by Acquire back.
  void Release();

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  std::size_t free_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::httpapi::networkserver
