#pragma once

// What this component's tests share: a settable clock, fixed keys and short
// ways to read faults.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::auth::fixtures {

inline constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kOtherKey = "fedcba9876543210fedcba9876543210";
// Seconds since the epoch far past the last instant, as a fuzzed payload
// carried them.
inline constexpr std::int64_t kFarFuture = 3'906'369'333'256'140'342;

// An instant of a test timeline.
inline clock::Instant At(std::string_view rfc3339) { return *clock::ParseRFC3339(rfc3339); }

// A clock that stands still until a test moves it; safe to read from many
// threads.
class FakeClock {
 public:
  explicit FakeClock(clock::Instant start)
      : ns_(std::make_shared<std::atomic<std::int64_t>>(start.time_since_epoch().count())) {}
  clock::NowFunc Func() const {
    return [ns = ns_] { return clock::Instant(std::chrono::nanoseconds(ns->load())); };
  }
  clock::Instant Now() const { return clock::Instant(std::chrono::nanoseconds(ns_->load())); }
  void Set(clock::Instant t) { ns_->store(t.time_since_epoch().count()); }
  void Advance(std::chrono::nanoseconds d) { ns_->fetch_add(d.count()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> ns_;
};

// The code of the first fault in err's chain; "" when there is none.
inline std::string CodeOf(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : "";
}

// The text of a fault's cause; the whole text of a plain failure.
inline std::string CauseOf(const errs::Error& err) {
  auto fault = apperr::From(err);
  return fault ? fault->cause().Message() : err.Message();
}

// "" for a verified token; for a refusal, the reason of its auth.required
// fault (the cause's text after the sentinel), or the whole text of any other
// failure so that a test comparing reasons shows it.
template <class T>
std::string RefusalReason(const errs::Result<T>& verified) {
  if (verified) return "";
  const std::string prefix = "auth: unreadable session token: ";
  const std::string cause = CauseOf(verified.error());
  if (CodeOf(verified.error()) != "auth.required" || !cause.starts_with(prefix)) {
    return verified.error().Message();
  }
  return cause.substr(prefix.size());
}

}  // namespace kalvento::auth::fixtures
