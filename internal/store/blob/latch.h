#pragma once

// The write latch: after a pharmacy's first write that failed for an
// unexpected reason, every later write of that pharmacy in this process is
// refused with one fixed fault. Reads and other pharmacies are unaffected.
// There is no reset: a new latch comes with each opening of the store.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::store::blob {

// The fault every refused write carries, beside the fault that tripped the
// pharmacy.
inline const errs::Error kErrPersistenceFailed =
    errs::New("blob: persistence has failed for this pharmacy in this process");

// One per opened application store, shared by every thread of the process.
class Latch {
 public:
  Latch() = default;
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  // No fault for a writable tenant. For a tripped one a fault that matches
  // both kErrPersistenceFailed and the recorded first fault, its text the
  // latch's text, ": " and the first fault's text.
  errs::Result<void> AssertWritable(const tenant::ID& tenant) const;

  // Records err as the tenant's first fault, unless err is absent, is one of
  // the store's ordinary answers, or is the cancellation of a caller whose
  // context has already ended. A recorded fault is never replaced.
  void Trip(const ctx::Context& ctx, const tenant::ID& tenant, const errs::Error& err);

  // The fault that tripped the tenant; nullopt while it is writable.
  std::optional<errs::Error> Tripped(const tenant::ID& tenant) const;

 private:
  mutable sync::SharedMutex mu_;
  std::unordered_map<tenant::ID, errs::Error> tripped_ KV_GUARDED_BY(mu_);
};

// An empty latch: every tenant writable.
std::unique_ptr<Latch> NewLatch();

}  // namespace kalvento::store::blob
