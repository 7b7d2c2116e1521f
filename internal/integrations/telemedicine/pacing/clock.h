#pragma once

// The time source of dashboard pacing and the lane a request travels in.
// Every time the pacing types read and every wait they make goes through a
// Clock, so tests drive them with a manually advanced one.

#include <chrono>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::telemedicine::pacing {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual clock::Instant Now() = 0;
  // Waits d unless the context ends first (then its error); a d of zero or
  // less answers the context's error at once, the absent error when live.
  virtual errs::Error Sleep(const ctx::Context& c, std::chrono::nanoseconds d) = 0;
};

// The wall clock; stateless.
class SystemClock final : public Clock {
 public:
  clock::Instant Now() override;
  errs::Error Sleep(const ctx::Context& c, std::chrono::nanoseconds d) override;
};

inline constexpr std::string_view kInteractive = "interactive";
inline constexpr std::string_view kBackground = "background";

// The lane of a request: "interactive" or "background". Any other text is
// carried as given and counts as interactive.
class Lane {
 public:
  explicit Lane(std::string_view text) : text_(text) {}
  const std::string& String() const { return text_; }
  bool IsBackground() const { return text_ == kBackground; }
  friend bool operator==(const Lane&, const Lane&) = default;

 private:
  std::string text_;
};

// Background only when the context carries exactly the lane "background".
Lane LaneOf(const ctx::Context& c);
// The context with the lane attached.
ctx::Context WithLane(const ctx::Context& c, Lane lane);

}  // namespace kalvento::integrations::telemedicine::pacing
