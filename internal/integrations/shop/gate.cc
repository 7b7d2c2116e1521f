#include "internal/integrations/shop/gate.h"

#include <algorithm>
#include <utility>

#include "internal/platform/ctx/wait.h"

namespace kalvento::integrations::shop {

namespace {

// Runs a step on every way out of a scope.
template <class F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  ~OnExit() { f_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F f_;
};

}  // namespace

errs::Result<void> OrderMutationGate::Take(const ctx::Context& c) {
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  sync::MutexLock lock(token_mu_);
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  errs::Error err = ctx::Wait(c, lock, token_cv_, [this, ticket]() KV_REQUIRES(token_mu_) {
    return !held_ && waiting_.front() == ticket;
  });
  if (err) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    // The head of the line may have changed: the next waiter must look.
    token_cv_.NotifyAll();
    return errs::Fail(std::move(err));
  }
  waiting_.pop_front();
  held_ = true;
  return {};
}

void OrderMutationGate::GiveBack() {
  {
    sync::MutexLock lock(token_mu_);
    held_ = false;
  }
  // Only the head of the line may take it, and every waiter must check
  // whether that is itself.
  token_cv_.NotifyAll();
}

errs::Result<void> OrderMutationGate::Do(const ctx::Context& c, const Interactive& operation) {
  ctx::CancelFunc cancel;
  {
    sync::MutexLock lock(mu_);
    ++interactive_;
    cancel = cancel_background_;
  }
  // Ended outside mu_: whatever the background context runs on its end must
  // not meet the gate's lock.
  if (cancel) cancel();
  OnExit withdraw([this] {
    sync::MutexLock lock(mu_);
    --interactive_;
  });
  KV_TRY(Take(c));
  OnExit give_back([this] { GiveBack(); });
  // The token and the end of the context may arrive together; the context
  // wins.
  if (errs::Error err = c.Err()) return errs::Fail(std::move(err));
  return operation();
}

errs::Result<void> OrderMutationGate::RunBackground(const ctx::Context& c,
                                                    const Background& operation) {
  KV_TRY(Take(c));
  OnExit give_back([this] { GiveBack(); });
  auto derived_and_cancel = ctx::WithCancel(c);
  const ctx::Context derived = derived_and_cancel.first;
  const ctx::CancelFunc cancel = derived_and_cancel.second;
  {
    sync::MutexLock lock(mu_);
    if (interactive_ > 0) {
      lock.Unlock();
      cancel();
      return errs::Fail(ctx::kCanceled);
    }
    cancel_background_ = cancel;
  }
  OnExit finish([this, &cancel] {
    {
      sync::MutexLock lock(mu_);
      cancel_background_ = nullptr;
    }
    cancel();
  });
  if (errs::Error err = derived.Err()) return errs::Fail(std::move(err));
  return operation(derived);
}

int OrderMutationGate::interactive() const {
  sync::MutexLock lock(mu_);
  return interactive_;
}

bool OrderMutationGate::background_running() const {
  sync::MutexLock lock(mu_);
  return static_cast<bool>(cancel_background_);
}

std::size_t OrderMutationGate::waiting() const {
  sync::MutexLock lock(token_mu_);
  return waiting_.size();
}

}  // namespace kalvento::integrations::shop
