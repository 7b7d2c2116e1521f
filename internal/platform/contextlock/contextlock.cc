#include "internal/platform/contextlock/contextlock.h"

namespace kalvento::contextlock {

void Mutex::EnsureToken() {
  if (!created_) {
    created_ = true;
    token_free_ = true;
  }
}

errs::Result<void> Mutex::LockContext(const ctx::Context& c) {
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  std::unique_lock lock(mu_);
  EnsureToken();
  if (errs::Error err = ctx::Wait(c, lock, cv_, [this] { return token_free_; })) {
    return errs::Fail(std::move(err));
  }
  // The token and the end of the context may arrive together; the context
  // wins, and the token stays free for the next taker.
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  token_free_ = false;
  return {};
}

void Mutex::Lock() {
  std::unique_lock lock(mu_);
  EnsureToken();
  cv_.wait(lock, [this] { return token_free_; });
  token_free_ = false;
}

void Mutex::Unlock() {
  {
    std::lock_guard lock(mu_);
    if (!created_ || token_free_) throw errs::Panic("contextlock: unlock of unlocked mutex");
    token_free_ = true;
  }
  // Every waiter re-checks: one whose context ended meanwhile leaves without
  // the token, and a single wake-up would then be lost on it.
  cv_.notify_all();
}

}  // namespace kalvento::contextlock
