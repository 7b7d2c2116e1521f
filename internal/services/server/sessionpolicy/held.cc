#include "internal/services/server/sessionpolicy/held.h"

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::sessionpolicy {

void HeldPolicy::HoldLocked(std::optional<std::int64_t> seconds) {
  held_ = seconds;
  // A stored value equal to the marker is simply never held: every read of
  // it asks the store.
  answer_.store(seconds.value_or(kNothingHeld), std::memory_order_release);
}

errs::Result<std::int64_t> HeldPolicy::Load(const ctx::Context& c) {
  // Every signed-in request reads the window, usually twice: the held value
  // is answered without taking the lock.
  if (const std::int64_t held = answer_.load(std::memory_order_acquire); held != kNothingHeld) {
    return held;
  }
  std::uint64_t generation = 0;
  {
    sync::MutexLock lock(mu_);
    if (held_) return *held_;
    generation = generation_;
  }
  if (stored_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(const std::int64_t seconds, stored_->Load(c));
  sync::MutexLock lock(mu_);
  if (trusted_ && generation == generation_) HoldLocked(seconds);
  return seconds;
}

errs::Result<void> HeldPolicy::Save(const ctx::Context& c, std::int64_t seconds) {
  if (stored_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  auto saved = stored_->Save(c, seconds);
  Forget();
  return saved;
}

bool HeldPolicy::AnswersFromMemory() const {
  return answer_.load(std::memory_order_acquire) != kNothingHeld;
}

void HeldPolicy::Forget() {
  sync::MutexLock lock(mu_);
  HoldLocked(std::nullopt);
  ++generation_;
}

void HeldPolicy::Refresh(const ctx::Context& c) {
  std::uint64_t generation = 0;
  {
    sync::MutexLock lock(mu_);
    trusted_ = true;
    generation = ++generation_;
  }
  if (stored_ == nullptr) return;
  errs::Result<std::int64_t> seconds = stored_->Load(c);
  sync::MutexLock lock(mu_);
  // A later forget or refresh decides instead.
  if (generation != generation_) return;
  HoldLocked(seconds ? std::optional<std::int64_t>(*seconds) : std::nullopt);
}

void HeldPolicy::Untrust() {
  sync::MutexLock lock(mu_);
  trusted_ = false;
  HoldLocked(std::nullopt);
  ++generation_;
}

}  // namespace kalvento::sessionpolicy
