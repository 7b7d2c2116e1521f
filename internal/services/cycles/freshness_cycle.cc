#include "internal/services/cycles/freshness_cycle.h"

#include <mutex>

#include "internal/domain/analytics/health.h"
#include "internal/domain/refresh/filling.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::cycles {
namespace {

constexpr std::string_view kTask = "data-refresh";

}  // namespace

std::unique_ptr<FreshnessCycle> FreshnessCycle::New(FreshnessCycleOptions options) {
  if (!options.pharmacies || !options.refresh) return nullptr;
  return std::unique_ptr<FreshnessCycle>(new FreshnessCycle(std::move(options)));
}

FreshnessCycle::FreshnessCycle(FreshnessCycleOptions options)
    : options_(std::move(options)), log_(options_.log ? *options_.log : logx::Default()) {
  using std::chrono::seconds;
  if (options_.interval <= std::chrono::nanoseconds::zero()) options_.interval = seconds(600);
  if (options_.recheck <= std::chrono::nanoseconds::zero()) options_.recheck = seconds(60);
  if (options_.timeout <= std::chrono::nanoseconds::zero()) options_.timeout = seconds(105);
  if (!options_.now) options_.now = clock::Now;
  if (!options_.timer) options_.timer = RealTimer;
  if (!options_.waiting.empty()) wait_ = std::make_unique<SetupWait>(log_, options_.waiting);
  period_ns_.store(options_.interval.count());
}

void FreshnessCycle::Start(const ctx::Context& c) {
  if (task_.joinable()) return;
  task_ = std::jthread([this, c] { LoopWithoutPanic(log_, kTask, [&] { Loop(c); }); });
}

void FreshnessCycle::Wait() {
  if (task_.joinable()) task_.join();
}

void FreshnessCycle::Loop(const ctx::Context& c) {
  std::optional<clock::Instant> previous;
  bool immediate = options_.start_immediately;
  while (!c.Done() && WaitDue(c, previous, immediate)) {
    const clock::Instant started = options_.now();
    auto passed = PassWithoutPanic(kTask, [&] { return Once(c); });
    waiting_for_setup_ = !passed && Waiting(passed.error());
    if (!passed && !c.Done() && !waiting_for_setup_) {
      // A new pharmacy's reservation set fills over several passes.
      if (const auto filling = domain::refresh::StillFilling(passed.error())) {
        log_.Info(
            "data refresh: the shop's reservations are still being read; the next pass goes on",
            "reservationsHeld", filling->held, "reservationsTotal", filling->total);
      } else {
        log_.Warn("data refresh: the automatic pass did not finish", "error", passed.error());
      }
    }
    previous = options_.start_to_start ? std::optional(started) : std::nullopt;
    immediate = false;
  }
}

bool FreshnessCycle::WaitDue(const ctx::Context& c, std::optional<clock::Instant> previous,
                             bool immediate) {
  std::optional<clock::Instant> first_now;
  while (true) {
    const std::chrono::nanoseconds period = CurrentInterval(c);
    const clock::Instant now = options_.now();
    if (!first_now) first_now = now;
    const clock::Instant due = previous.value_or(*first_now) + period;
    std::chrono::nanoseconds wait =
        immediate ? std::chrono::nanoseconds::zero() : clock::Sub(due, now);
    if (wait < std::chrono::nanoseconds::zero()) wait = std::chrono::nanoseconds::zero();
    PublishNext(c, now + wait);
    // A cycle that waits for the set-up looks often whether it named the
    // pharmacy, and then passes at once rather than a period later.
    const std::chrono::nanoseconds recheck = waiting_for_setup_ ? kSetupRecheck : options_.recheck;
    const bool capped = (options_.interval_for || waiting_for_setup_) && wait > recheck;
    if (capped) wait = recheck;
    std::unique_ptr<Timer> timer = options_.timer(wait);
    if (!timer->Wait(c)) {
      timer->Stop();
      return false;
    }
    if (!capped) return true;
    if (c.Done()) return false;
    if (waiting_for_setup_ && options_.pharmacies(c)) return true;
  }
}

std::chrono::nanoseconds FreshnessCycle::CurrentInterval(const ctx::Context& c) {
  if (!options_.interval_for) return std::chrono::nanoseconds(period_ns_.load());
  auto read = options_.interval_for(c);
  if (!read) {
    if (!interval_failing_ && !c.Done() && !Waiting(read.error())) {
      log_.Warn("data refresh: the configured interval could not be read; keeping the current one",
                "error", read.error(), "interval", std::chrono::nanoseconds(period_ns_.load()));
    }
    interval_failing_ = true;
  } else if (*read > std::chrono::nanoseconds::zero()) {
    interval_failing_ = false;
    period_ns_.store(read->count());
  }
  return std::chrono::nanoseconds(period_ns_.load());
}

void FreshnessCycle::PublishNext(const ctx::Context& c, clock::Instant at) {
  auto pharmacies = options_.pharmacies(c);
  if (!pharmacies) {
    if (!c.Done() && !Waiting(pharmacies.error())) {
      log_.Warn("data refresh: the installation pharmacy could not be resolved", "error",
                pharmacies.error());
    }
    return;
  }
  sync::WriterMutexLock lock(mu_);
  for (const tenant::ID& t : *pharmacies) next_[t] = at;
}

bool FreshnessCycle::Waiting(const errs::Error& err) { return wait_ && wait_->Waiting(err); }

errs::Result<void> FreshnessCycle::Once(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(std::vector<tenant::ID> pharmacies, options_.pharmacies(c));
  std::vector<errs::Error> failures;
  for (const tenant::ID& t : pharmacies) {
    if (c.Done()) return errs::Fail(c.Err());
    auto [child, cancel] = ctx::WithTimeout(c, options_.timeout);
    auto refreshed = options_.refresh(child, t);
    cancel();
    if (!refreshed) failures.push_back(refreshed.error());
  }
  if (failures.empty()) return {};
  return errs::Fail(errs::Join(std::move(failures)));
}

std::optional<clock::Instant> FreshnessCycle::NextFetchAt(const tenant::ID& tenant) const {
  sync::ReaderMutexLock lock(mu_);
  auto it = next_.find(tenant);
  if (it == next_.end()) return std::nullopt;
  return it->second;
}

std::chrono::nanoseconds FreshnessCycle::StaleWarningWindow() const {
  return 2 * std::chrono::nanoseconds(period_ns_.load()) + std::chrono::nanoseconds(1);
}

std::optional<clock::Instant> NextFetchAt(const FreshnessCycle* cycle, const tenant::ID& tenant) {
  if (cycle == nullptr) return std::nullopt;
  return cycle->NextFetchAt(tenant);
}

std::chrono::nanoseconds StaleWarningWindow(const FreshnessCycle* cycle) {
  if (cycle == nullptr) return domain::analytics::kDefaultStaleWarningWindow;
  return cycle->StaleWarningWindow();
}

}  // namespace kalvento::cycles
