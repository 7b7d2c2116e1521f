#include "internal/platform/contextlock/contextlock.h"

#include "internal/platform/ctx/wait.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::contextlock {

void Mutex::EnsureToken() {
  if (!created_) {
    created_ = true;
    token_free_ = true;
  }
}

errs::Result<void> Mutex::LockContext(const ctx::Context& c) {
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  sync::MutexLock lock(mu_);
  EnsureToken();
  if (errs::Error err =
          ctx::Wait(c, lock, cv_, [this]() KV_REQUIRES(mu_) { return token_free_; })) {
    return errs::Fail(std::move(err));
  }
  // The token and the end of the context may arrive together; the context
  // wins, and the token stays free for the next taker.
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  token_free_ = false;
  return {};
}

void Mutex::Lock() {
  sync::MutexLock lock(mu_);
  EnsureToken();
  cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return token_free_; });
  token_free_ = false;
}

void Mutex::Unlock() {
  {
    sync::MutexLock lock(mu_);
    if (!created_ || token_free_) throw errs::Panic("contextlock: unlock of unlocked mutex");
    token_free_ = true;
  }
  // Every waiter re-checks: one whose context ended meanwhile leaves without
  // the token, and a single wake-up would then be lost on it.
  cv_.NotifyAll();
}

}  // namespace kalvento::contextlock
