#include "internal/integrations/telemedicine/pacing/egress.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::telemedicine::pacing {

HostBudget::HostBudget(std::shared_ptr<Clock> clock, std::chrono::nanoseconds gap)
    : clock_(std::move(clock)), gap_(gap) {}

errs::Result<void> HostBudget::Reserve(const ctx::Context& c) {
  if (errs::Error err = c.Err()) return std::unexpected(err);
  ctx::Signal turn;
  bool queued = false;
  {
    sync::MutexLock lock(mu_);
    if (busy_) {
      queue_.push_back(&turn);
      queued = true;
    } else {
      busy_ = true;
    }
  }
  if (queued) {
    if (errs::Error err = turn.Wait(c)) {
      sync::MutexLock lock(mu_);
      // Gone from the queue means the turn was just handed to this waiter.
      if (!Abandon(&turn)) Pass();
      return std::unexpected(err);
    }
  }
  // This reservation holds the turn from here on and passes it on at every
  // way out, also when the clock throws.
  struct PassOnExit {
    HostBudget* budget;
    ~PassOnExit() {
      sync::MutexLock lock(budget->mu_);
      budget->Pass();
    }
  } pass_on_exit{this};
  std::chrono::nanoseconds owed{0};
  {
    sync::MutexLock lock(mu_);
    if (!clock::IsZero(last_started_at_)) owed = last_started_at_ + gap_ - clock_->Now();
  }
  if (owed > std::chrono::nanoseconds::zero()) {
    if (errs::Error err = clock_->Sleep(c, owed)) return std::unexpected(err);
  }
  sync::MutexLock lock(mu_);
  last_started_at_ = clock_->Now();
  return {};
}

std::size_t HostBudget::Waiting() const {
  sync::MutexLock lock(mu_);
  return queue_.size();
}

bool HostBudget::Abandon(const ctx::Signal* signal) {
  auto it = std::find(queue_.begin(), queue_.end(), signal);
  if (it == queue_.end()) return false;
  queue_.erase(it);
  return true;
}

void HostBudget::Pass() {
  if (queue_.empty()) {
    busy_ = false;
    return;
  }
  ctx::Signal* next = queue_.front();
  queue_.pop_front();
  next->Fire();
}

Egress::Egress(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

HostBudget& Egress::Gate(std::string_view host) {
  std::string key = HostKey(host);
  sync::MutexLock lock(mu_);
  std::unique_ptr<HostBudget>& budget = by_host_[std::move(key)];
  if (budget == nullptr) budget = std::make_unique<HostBudget>(clock_, kHostGap);
  return *budget;
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

std::string HostKey(std::string_view host) {
  const std::string_view trimmed = textfold::TrimSpace(host);
  if (trimmed.empty()) return "(unknown)";
  std::string raw(trimmed);
  if (raw.find("://") == std::string::npos) raw = "https://" + raw;
  if (auto parsed = urlx::Parse(raw); parsed && !parsed->host.empty()) return Lower(parsed->host);
  return Lower(trimmed);
}

}  // namespace kalvento::integrations::telemedicine::pacing
