#pragma once

// The production day: a calendar day, always derived in an explicit zone.

#include <string>

#include "internal/platform/clock/clock.h"

namespace date {
class time_zone;
}

namespace kalvento::domain::production {

struct Day {
  int year = 0;
  int month = 0;
  int day = 0;

  // All three zero: no day.
  bool IsZero() const { return year == 0 && month == 0 && day == 0; }
  // "2025-03-07".
  std::string String() const;

  friend bool operator==(const Day&, const Day&) = default;
};

// The calendar date of the instant in the zone. A missing zone is a
// programming error: a silent UTC day would move the day boundary.
Day DayOf(clock::Instant t, const date::time_zone* zone);

}  // namespace kalvento::domain::production
