#include "internal/integrations/telemedicine/pacing/clock.h"

namespace kalvento::integrations::telemedicine::pacing {

namespace {
const ctx::Key<Lane> kLaneKey;
}  // namespace

clock::Instant SystemClock::Now() { return clock::Now(); }

errs::Error SystemClock::Sleep(const ctx::Context& c, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return c.Err();
  return ctx::Sleep(c, d);
}

Lane LaneOf(const ctx::Context& c) {
  const Lane* lane = c.Value(kLaneKey);
  if (lane != nullptr && lane->IsBackground()) return Lane(kBackground);
  return Lane(kInteractive);
}

ctx::Context WithLane(const ctx::Context& c, Lane lane) {
  return ctx::WithValue(c, kLaneKey, std::move(lane));
}

}  // namespace kalvento::integrations::telemedicine::pacing
