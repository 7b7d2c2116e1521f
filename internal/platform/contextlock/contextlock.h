#pragma once

// A mutual-exclusion lock whose waiting can be abandoned when the caller's
// context ends. It has no owner: any thread may unlock what another locked.

#include <condition_variable>
#include <mutex>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::contextlock {

class KV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Takes the lock, or gives up when `c` ends first and returns c's fault.
  // A context that has already ended fails at once, even on a free lock.
  // After a fault the caller does not hold the lock. After success the
  // caller hands the lock to a guard: sync::ScopedLock(mu, sync::kAdoptLock).
  [[nodiscard]] errs::Result<void> LockContext(const ctx::Context& c);

  // Takes the lock, waiting as long as it takes.
  void Lock() KV_ACQUIRE();

  // Releases the lock. Throws errs::Panic when the lock is not held.
  void Unlock() KV_RELEASE();

 private:
  // Call with mu_ held: the token exists from the first lock on.
  void EnsureToken() KV_REQUIRES(mu_);

  sync::Mutex mu_;
  sync::CondVar cv_;
  // Whether the lock has ever been taken (the token exists).
  bool created_ KV_GUARDED_BY(mu_) = false;
  // Whether the token is free, i.e. the lock is not held.
  bool token_free_ KV_GUARDED_BY(mu_) = false;
};

}  // namespace kalvento::contextlock
