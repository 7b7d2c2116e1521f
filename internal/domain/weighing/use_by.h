#pragma once

// How long a filling may be used: eight weeks, counted as 56 calendar days
// from the day it was filled in the pharmacy's zone. The patient label and
// the filling protocol of one filling both print this day.

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::domain::weighing {

inline constexpr int kUseByDays = 56;

inline const errs::Error kErrUseByNeedsZone =
    errs::New("weighing: the use-by day is counted in the pharmacy's zone, and none was given");

// The wall-clock time of `filled` in the zone, 56 calendar days later: a
// change of the clock between the two days does not move the day. Fails
// without a zone.
errs::Result<clock::Instant> UseBy(clock::Instant filled, const date::time_zone* zone);

}  // namespace kalvento::domain::weighing
