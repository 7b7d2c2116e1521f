#pragma once

// Per-host spacing of request starts. Every request that reserves through
// one HostBudget starts at least its gap after the previous such start,
// first come first served; the gap runs between starts, whatever the
// requests' durations, and nothing is held while a request runs.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ctx/signal.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::telemedicine::pacing {

// The gap between two starts to one host.
inline constexpr std::chrono::nanoseconds kHostGap{1'200'000'000};

class HostBudget {
 public:
  HostBudget(std::shared_ptr<Clock> clock, std::chrono::nanoseconds gap);
  HostBudget(const HostBudget&) = delete;
  HostBudget& operator=(const HostBudget&) = delete;

  // Waits for the turn and the gap, then records the start. Fails only with
  // the context's error (ended before, while queued, or during the gap); a
  // failed reservation records no start and passes the turn on.
  errs::Result<void> Reserve(const ctx::Context& c);
  // Reservations waiting for the turn.
  std::size_t Waiting() const;

 private:
  bool Abandon(const ctx::Signal* signal) KV_REQUIRES(mu_);
  void Pass() KV_REQUIRES(mu_);

  const std::shared_ptr<Clock> clock_;
  const std::chrono::nanoseconds gap_;
  mutable sync::Mutex mu_;
  // The turns of the waiting reservations, each on its waiter's stack: Pass
  // fires a turn under mu_, and a waiter leaves only after taking mu_ again.
  std::deque<ctx::Signal*> queue_ KV_GUARDED_BY(mu_);
  bool busy_ KV_GUARDED_BY(mu_) = false;
  clock::Instant last_started_at_ KV_GUARDED_BY(mu_){};
};

// One HostBudget per host, made on first use and kept as long as the
// Egress lives; the budgets' addresses stay valid throughout.
class Egress {
 public:
  explicit Egress(std::shared_ptr<Clock> clock);

  // The budget of HostKey(host).
  HostBudget& Gate(std::string_view host);

 private:
  const std::shared_ptr<Clock> clock_;
  sync::Mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<HostBudget>> by_host_ KV_GUARDED_BY(mu_);
};

// The budget key of a host text: a bare host or a URL, trimmed, in lower
// case, with its port when it has one; "(unknown)" for an empty text.
std::string HostKey(std::string_view host);

}  // namespace kalvento::integrations::telemedicine::pacing
