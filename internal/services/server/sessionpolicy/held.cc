#include "internal/services/server/sessionpolicy/held.h"

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::sessionpolicy {

errs::Result<std::int64_t> HeldPolicy::Load(const ctx::Context& c) {
  std::uint64_t generation = 0;
  {
    sync::MutexLock lock(mu_);
    if (held_) return *held_;
    generation = generation_;
  }
  if (stored_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(const std::int64_t seconds, stored_->Load(c));
  sync::MutexLock lock(mu_);
  if (trusted_ && generation == generation_) held_ = seconds;
  return seconds;
}

errs::Result<void> HeldPolicy::Save(const ctx::Context& c, std::int64_t seconds) {
  if (stored_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  auto saved = stored_->Save(c, seconds);
  Forget();
  return saved;
}

bool HeldPolicy::AnswersFromMemory() const {
  sync::MutexLock lock(mu_);
  return held_.has_value();
}

void HeldPolicy::Forget() {
  sync::MutexLock lock(mu_);
  held_.reset();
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
  if (seconds) {
    held_ = *seconds;
  } else {
    held_.reset();
  }
}

void HeldPolicy::Untrust() {
  sync::MutexLock lock(mu_);
  trusted_ = false;
  held_.reset();
  ++generation_;
}

}  // namespace kalvento::sessionpolicy
