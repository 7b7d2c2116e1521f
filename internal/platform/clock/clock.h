#pragma once

// Instants and their text forms, and time-zone lookup. Every instant is a
// UTC time point with nanosecond resolution; days are always computed in an
// explicit zone.
//
// Range: an Instant holds 1677-09-21T00:12:43.145224192Z to
// 2262-04-11T23:47:16.854775807Z. Texts and calendar fields outside it are
// refused as out of range.
//
// The zero instant is the unset time. It is the value-initialised Instant, so
// an Instant member that nobody set is unset, and its text forms are those of
// 0001-01-01T00:00:00Z; that text reads back as the zero instant. (The year 1
// lies outside the range above, so the zero instant shares its value with
// the Unix epoch: 1970-01-01T00:00:00Z exactly reads as unset.)

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::clock {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
// The injected source of the current time.
using NowFunc = std::function<Instant()>;

inline constexpr Instant kZeroInstant{};
constexpr bool IsZero(Instant t) { return t == kZeroInstant; }

// The system clock.
Instant Now();

// "2025-03-07T09:15:00Z", "2025-03-07T09:15:00.5Z": UTC, up to nine fraction
// digits with trailing zeros dropped (no fraction for whole seconds).
std::string FormatRFC3339Nano(Instant t);
// "2025-03-07T09:15:00Z": UTC, whole seconds (fraction truncated).
std::string FormatRFC3339(Instant t);
// "2025-03-07T09:15:00.000000Z": UTC, exactly six fraction digits (truncated).
std::string FormatMicros(Instant t);
// FormatMicros appended to out (a buffer reused for many times).
void AppendMicros(std::string& out, Instant t);
// "2025-03-07T09:15:00.000Z": UTC, exactly three fraction digits (truncated).
std::string FormatMillis(Instant t);
// The nano and whole-second forms in a zone, with the zone's offset at that
// instant ("+01:00"; "Z" when the offset is zero; seconds of an offset are
// not written). The zero instant is written in UTC.
std::string FormatRFC3339NanoIn(Instant t, const date::time_zone* zone);
std::string FormatRFC3339In(Instant t, const date::time_zone* zone);

// Parses RFC 3339 as the system's wire forms write it: "YYYY-MM-DDTHH:MM:SS",
// an optional fraction ("." and one or more digits; digits past the ninth are
// dropped), then "Z" or a "+hh:mm"/"-hh:mm" offset. Every field has exactly
// two (the year four) digits and must lie in its range (no leap second 60,
// offsets up to 23:59); "T" and "Z" are upper case. Refuses anything else,
// blanks around the text included.
errs::Result<Instant> ParseRFC3339(std::string_view text);

// The same, also giving the offset the text carried ("Z" is 0).
struct ParsedTime {
  Instant instant;
  std::chrono::seconds offset{0};
};
errs::Result<ParsedTime> ParseRFC3339WithOffset(std::string_view text);

// The instant `seconds` whole seconds after 1970-01-01T00:00:00Z. A count
// read from outside (a token, a header, a file) comes here before it meets
// nanoseconds: one outside the range above is refused instead of wrapping.
errs::Result<Instant> FromUnixSeconds(std::int64_t seconds);

// a − b. The range of instants spans more than a duration can count, so
// instants further apart than that give the longest duration of the
// difference's sign instead of wrapping. The bound is the same on both
// sides, so the result can always be negated.
std::chrono::nanoseconds Sub(Instant a, Instant b);

// Truncates to whole microseconds (the store's resolution). The first
// instants of the range, whose whole microsecond below is not representable,
// give the first whole microsecond above.
Instant TruncateMicros(Instant t);

// Calendar fields of a wall-clock time.
struct Civil {
  int year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  friend bool operator==(const Civil&, const Civil&) = default;
};

// The wall-clock time of t in zone (the zero instant gives 0001-01-01 00:00).
Civil ToCivil(Instant t, const date::time_zone* zone);
// The zone's UTC offset at t (0 for the zero instant).
std::chrono::seconds OffsetAt(Instant t, const date::time_zone* zone);
// The instant at which the wall clock of zone shows the given fields. Fields
// outside their ranges carry over (month 13 is January of the next year, day
// 0 the last day of the previous month, hour 24 the next midnight). The
// offset is the zone's offset at the wall time read as if it were UTC; when
// the instant that offset gives lies outside that offset's period, the
// offset in force at that instant is taken instead. In Europe/Berlin this
// makes 02:30 on the spring day (a skipped wall time) 03:30 summer time, and
// 02:30 on the autumn day (a repeated one) the later, winter-time instant.
errs::Result<Instant> FromCivil(const Civil& wall, const date::time_zone* zone);

// The IANA zone of that name from the system's time-zone database. "" and
// "UTC" give UTC, "Local" the process's local zone.
errs::Result<const date::time_zone*> LoadZone(std::string_view name);
const date::time_zone* UTC();
// The process's local zone: the zone named by TZ when that is set (UTC when
// it is empty or unknown), else the system's configured zone, else UTC.
const date::time_zone* Local();

}  // namespace kalvento::clock
