#pragma once

// The request coordinator of one pharmacy's dashboard traffic: it runs the
// paced requests one at a time, interactive ones ahead of background ones,
// keeps at least 1.05 s between two starts, holds everything while the
// platform asks for a pause, and refuses background work while the
// platform throttles or once 20 background requests started within a
// minute.
//
// One pump task admits the queued requests; it is started by the first
// request and lives until Close, which stops and joins it. Callers cannot
// cut the pump's waits short: a caller whose context ends only leaves the
// queue (or, once admitted, lets the pump move on).

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/integrations/telemedicine/pacing/egress.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ctx/signal.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/header.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::telemedicine::pacing {

inline const errs::Error kErrStoodDown = errs::New("pacing: the background fetch stood down");
inline const errs::Error kErrNoClock = errs::New("pacing: the coordinator needs a clock");
// Work scheduled on, or still queued at, a closed coordinator.
inline const errs::Error kErrClosed = errs::New("pacing: the coordinator is closed");

inline constexpr std::chrono::nanoseconds kMinStartGap{1'050'000'000};
inline constexpr std::chrono::nanoseconds kDefaultThrottle = std::chrono::seconds(5);
inline constexpr std::chrono::nanoseconds kLongestThrottle = std::chrono::seconds(60);
inline constexpr std::size_t kBackgroundBudget = 20;
inline constexpr std::chrono::nanoseconds kBackgroundWindow = std::chrono::seconds(60);

// Negative → 5 s, above 60 s → 60 s, else unchanged (zero stays zero).
std::chrono::nanoseconds Bounded(std::chrono::nanoseconds d);
// The wait a "Retry-After" header names at now: non-negative decimal
// seconds (fractions truncated to nanoseconds) or an HTTP date (zero when
// not in the future); nullopt when empty, negative or neither.
std::optional<std::chrono::nanoseconds> RetryAfterHeader(std::string_view header,
                                                         clock::Instant now);
// The refusal of background work, "<sentinel>: <reason>".
errs::Error StoodDown(std::string_view reason);

class Coordinator {
 public:
  using Work = std::function<errs::Result<void>(const ctx::Context&)>;
  // The budget of the host the requests go to, or nullptr for none.
  using Gate = std::function<HostBudget*()>;

  // Fails with kErrNoClock without a clock; the gate may be empty.
  static errs::Result<std::unique_ptr<Coordinator>> New(std::shared_ptr<Clock> clock, Gate gate);
  ~Coordinator();
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  // Runs work once admitted, with the caller's context, and answers its
  // result. Answers without running it when refused (background lane only),
  // when the caller's context ends first, or when the coordinator closes.
  // Work must not schedule on the same coordinator.
  errs::Result<void> Schedule(const ctx::Context& c, const Work& work);

  // Extends the throttle to now + Bounded(d); never shortens it.
  void ThrottleFor(std::chrono::nanoseconds d);
  // The wait the platform asks for: the answer's "Retry-After" header when
  // it names one, else "retry in N" in the body, else 5 s; bounded.
  std::chrono::nanoseconds RetryAfter(const httpx::Header* answer, std::string_view body);
  clock::Instant ThrottledUntil() const;
  // Queued requests, the running one not counted.
  std::size_t Waiting() const;

  // Stops the pump (cutting its waits short), refuses what is still queued
  // and joins the pump. Idempotent.
  void Close();

 private:
  struct Ticket {
    explicit Ticket(Lane l) : lane(std::move(l)) {}
    Lane lane;
    ctx::Signal ready;
    ctx::Signal done;
    errs::Error refused{};  // set under the coordinator's lock before ready fires
  };

  Coordinator(std::shared_ptr<Clock> clock, Gate gate);
  void Pump();
  void Admit(Ticket& ticket, const ctx::Context& pump);
  std::shared_ptr<Ticket> Next() KV_REQUIRES(mu_);
  bool Abandon(const Ticket* ticket) KV_REQUIRES(mu_);
  std::optional<std::string> StandDownReason() KV_EXCLUDES(mu_);
  std::size_t BackgroundSpent(clock::Instant now) KV_REQUIRES(mu_);
  void RefuseQueued() KV_REQUIRES(mu_);

  const std::shared_ptr<Clock> clock_;
  const Gate gate_;
  // Ends when Close begins: cuts the pump's sleeps, reservations and waits.
  ctx::Context pump_ctx_;
  ctx::CancelFunc stop_pump_;

  mutable sync::Mutex mu_;
  sync::CondVar wake_;
  std::deque<std::shared_ptr<Ticket>> queue_ KV_GUARDED_BY(mu_);
  bool closed_ KV_GUARDED_BY(mu_) = false;
  clock::Instant last_started_at_ KV_GUARDED_BY(mu_){};
  clock::Instant blocked_until_ KV_GUARDED_BY(mu_){};
  std::vector<clock::Instant> background_starts_ KV_GUARDED_BY(mu_);
  std::jthread pump_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::integrations::telemedicine::pacing
