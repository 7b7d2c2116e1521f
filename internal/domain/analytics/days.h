#pragma once

// Calendar days of the pharmacy and the named report ranges. A day carries
// no zone: it is only ever cut out of time in a location the caller names,
// so no report silently counts in UTC or in the server's own zone.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::domain::analytics {

// One calendar day; the zero key (all fields 0) stands for no day. Made by
// DayOf, ParseDayKey and AddDays only.
class DayKey {
 public:
  DayKey() = default;

  // "%04d-%02d-%02d"; the zero key prints as "".
  std::string String() const;
  bool IsZero() const { return year_ == 0 && month_ == 0 && day_ == 0; }
  bool After(const DayKey& other) const { return *this > other; }
  bool Before(const DayKey& other) const { return *this < other; }
  // n calendar days later (earlier for negative n), on the date alone.
  DayKey AddDays(int n) const;
  // Local midnight at the start of the day; End is the next day's Start, so
  // a day lasts 23 or 25 hours across a daylight-saving change. A null
  // location throws errs::Panic.
  clock::Instant Start(const date::time_zone* loc) const;
  clock::Instant End(const date::time_zone* loc) const;
  // 0 = Sunday .. 6 = Saturday.
  int Weekday() const;
  // Whole days from other to this key (negative when this key is earlier).
  int DaysSince(const DayKey& other) const;

  int year() const { return year_; }
  int month() const { return month_; }
  int day() const { return day_; }

  friend auto operator<=>(const DayKey&, const DayKey&) = default;
  friend bool operator==(const DayKey&, const DayKey&) = default;

 private:
  friend DayKey DayOf(clock::Instant t, const date::time_zone* loc);
  friend errs::Result<DayKey> ParseDayKey(std::string_view text);
  DayKey(int year, int month, int day) : year_(year), month_(month), day_(day) {}
  static DayKey FromDays(std::int64_t days_since_epoch);
  std::int64_t DaysSinceEpoch() const;

  int year_ = 0;
  int month_ = 0;
  int day_ = 0;
};

// Test output shows a key as its text.
void PrintTo(const DayKey& key, std::ostream* os);

// The calendar day of t as seen in loc. A null location throws errs::Panic.
DayKey DayOf(clock::Instant t, const date::time_zone* loc);
// Exactly YYYY-MM-DD of a real date; otherwise validation.malformed with the
// text.
errs::Result<DayKey> ParseDayKey(std::string_view text);

enum class Range : std::uint8_t {
  kToday = 1,      // "heute"
  kYesterday = 2,  // "gestern"
  kSevenDays = 3,  // "7tage"
  kMonth = 4,      // "monat"
  kCustom = 5,     // "custom"
};
// The name; values outside 2..5 print "heute".
std::string_view String(Range r);

// A range as a caller asks for it; from and to count only for kCustom.
struct RangeRequest {
  Range range = Range::kToday;
  std::string from{};
  std::string to{};
};

// The days of a custom range are at most this many.
inline constexpr int kMaxCustomDays = 90;

struct ResolvedRange {
  std::vector<DayKey> days;
  std::vector<DayKey> previous;
};

// The days of the range ending today (oldest first) and the equally long
// list right before them. A custom bound that does not parse stands for
// today; swapped bounds are put in order; a span over 90 days keeps the 90
// ending at the later date.
ResolvedRange ResolveDailyPerformanceRange(Range range, std::string_view from, std::string_view to,
                                           clock::Instant now, const date::time_zone* loc);

}  // namespace kalvento::domain::analytics
