#include "internal/platform/clock/clock.h"

#include <date/tz.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>

#include "internal/platform/format/format.h"

namespace kalvento::clock {
namespace {

using std::int64_t;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// The ends of the nanosecond range as whole seconds and the nanoseconds past
// them.
constexpr int64_t kMinSecond = -9'223'372'037;
constexpr int64_t kMinSecondNanos = 145'224'192;
constexpr int64_t kMaxSecond = 9'223'372'036;
constexpr int64_t kMaxSecondNanos = 854'775'807;
// 0001-01-01T00:00:00Z, the text form of the zero instant, in Unix seconds.
constexpr int64_t kZeroUnixSecond = -62'135'596'800;

constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}
// Computed from the remainder, so that no product can leave the range.
constexpr int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r != 0 && (r < 0) != (b < 0) ? r + b : r;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Date {
  int64_t year;
  int month;
  int day;
};

constexpr Date CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysIn(int64_t year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Unix seconds and nanoseconds past them (0..999999999).
struct Split {
  int64_t second;
  int64_t nanos;
};

Split SplitInstant(Instant t) {
  if (IsZero(t)) return {kZeroUnixSecond, 0};
  const int64_t ns = t.time_since_epoch().count();
  return {FloorDiv(ns, kNanosPerSecond), FloorMod(ns, kNanosPerSecond)};
}

// The instant of Unix second `second` plus `nanos` (0..999999999), if it is
// representable. The text form of the zero instant maps to it.
std::optional<Instant> MakeInstant(int64_t second, int64_t nanos) {
  if (second == kZeroUnixSecond && nanos == 0) return kZeroInstant;
  if (second < kMinSecond || (second == kMinSecond && nanos < kMinSecondNanos)) return std::nullopt;
  if (second > kMaxSecond || (second == kMaxSecond && nanos > kMaxSecondNanos)) return std::nullopt;
  // Built from the next second down so that the earliest instant does not
  // overflow on the way.
  const int64_t ns = second < 0 && nanos > 0
                         ? (second + 1) * kNanosPerSecond - (kNanosPerSecond - nanos)
                         : second * kNanosPerSecond + nanos;
  return Instant(std::chrono::nanoseconds(ns));
}

const date::time_zone* Checked(const date::time_zone* zone) {
  if (zone == nullptr) throw errs::Panic("clock: no time zone given");
  return zone;
}

int64_t OffsetSeconds(int64_t unix_second, const date::time_zone* zone) {
  const date::sys_info info = zone->get_info(date::sys_seconds(std::chrono::seconds(unix_second)));
  return info.offset.count();
}

void AppendDigits(std::string& out, int64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || n < width);
  while (n > 0) out += buf[--n];
}

enum class Fraction { kNone, kTrimmed, kMillis, kMicros };

// Appends the form to out.
void AppendAt(std::string& out, Instant t, int64_t offset, Fraction fraction) {
  const Split s = SplitInstant(t);
  if (IsZero(t)) offset = 0;
  const int64_t local = s.second + offset;
  const Date d = CivilFromDays(FloorDiv(local, kSecondsPerDay));
  const int64_t sod = FloorMod(local, kSecondsPerDay);

  AppendDigits(out, d.year, 4);
  out += '-';
  AppendDigits(out, d.month, 2);
  out += '-';
  AppendDigits(out, d.day, 2);
  out += 'T';
  AppendDigits(out, sod / 3600, 2);
  out += ':';
  AppendDigits(out, sod / 60 % 60, 2);
  out += ':';
  AppendDigits(out, sod % 60, 2);
  switch (fraction) {
    case Fraction::kNone:
      break;
    case Fraction::kMillis:
      out += '.';
      AppendDigits(out, s.nanos / 1'000'000, 3);
      break;
    case Fraction::kMicros:
      out += '.';
      AppendDigits(out, s.nanos / 1'000, 6);
      break;
    case Fraction::kTrimmed:
      if (s.nanos != 0) {
        out += '.';
        AppendDigits(out, s.nanos, 9);
        while (out.back() == '0') out.pop_back();
      }
      break;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    // Whole minutes of the offset; its seconds are not written.
    int64_t minutes = offset / 60;
    out += minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    AppendDigits(out, minutes / 60, 2);
    out += ':';
    AppendDigits(out, minutes % 60, 2);
  }
}

std::string FormatAt(Instant t, int64_t offset, Fraction fraction) {
  std::string out;
  out.reserve(35);
  AppendAt(out, t, offset, fraction);
  return out;
}

errs::Error ParseError(std::string_view text, std::string_view detail) {
  return errs::New("parsing time " + format::Quote(text) + ": " + std::string(detail));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the digits text[pos, pos+n), or -1 when one is no digit.
int64_t Digits(std::string_view text, std::size_t pos, std::size_t n) {
  int64_t v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!IsDigit(text[i])) return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

const date::time_zone* Locate(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

Instant Now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string FormatRFC3339Nano(Instant t) { return FormatAt(t, 0, Fraction::kTrimmed); }
std::string FormatRFC3339(Instant t) { return FormatAt(t, 0, Fraction::kNone); }
std::string FormatMicros(Instant t) { return FormatAt(t, 0, Fraction::kMicros); }
void AppendMicros(std::string& out, Instant t) { AppendAt(out, t, 0, Fraction::kMicros); }
std::string FormatMillis(Instant t) { return FormatAt(t, 0, Fraction::kMillis); }

std::string FormatRFC3339NanoIn(Instant t, const date::time_zone* zone) {
  return FormatAt(t, OffsetAt(t, zone).count(), Fraction::kTrimmed);
}

std::string FormatRFC3339In(Instant t, const date::time_zone* zone) {
  return FormatAt(t, OffsetAt(t, zone).count(), Fraction::kNone);
}

errs::Result<ParsedTime> ParseRFC3339WithOffset(std::string_view text) {
  const auto syntax = [&] { return errs::Fail(ParseError(text, "not in RFC 3339 form")); };
  constexpr std::string_view kShape = "0000-00-00T00:00:00";
  if (text.size() < kShape.size() + 1) return syntax();
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == '0' ? !IsDigit(text[i]) : text[i] != kShape[i]) return syntax();
  }
  const int64_t year = Digits(text, 0, 4);
  const int64_t month = Digits(text, 5, 2);
  const int64_t day = Digits(text, 8, 2);
  const int64_t hour = Digits(text, 11, 2);
  const int64_t minute = Digits(text, 14, 2);
  const int64_t second = Digits(text, 17, 2);

  std::size_t pos = kShape.size();
  int64_t nanos = 0;
  if (text[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < text.size() && IsDigit(text[pos])) {
      if (pos - start < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return syntax();
    for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
  }

  int64_t offset = 0;
  const std::string_view zone = text.substr(pos);
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return syntax();
    const int64_t oh = Digits(zone, 1, 2);
    const int64_t om = Digits(zone, 4, 2);
    if (oh < 0 || om < 0) return syntax();
    if (oh > 23 || om > 59) return errs::Fail(ParseError(text, "time zone offset out of range"));
    offset = (zone[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }

  if (month < 1 || month > 12) return errs::Fail(ParseError(text, "month out of range"));
  if (day < 1 || day > DaysIn(year, static_cast<int>(month))) {
    return errs::Fail(ParseError(text, "day out of range"));
  }
  if (hour > 23) return errs::Fail(ParseError(text, "hour out of range"));
  if (minute > 59) return errs::Fail(ParseError(text, "minute out of range"));
  if (second > 59) return errs::Fail(ParseError(text, "second out of range"));

  const int64_t unix_second = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 +
                              minute * 60 + second - offset;
  const std::optional<Instant> instant = MakeInstant(unix_second, nanos);
  if (!instant) return errs::Fail(ParseError(text, "outside the supported range"));
  return ParsedTime{*instant, std::chrono::seconds(offset)};
}

errs::Result<Instant> ParseRFC3339(std::string_view text) {
  KV_ASSIGN_OR_RETURN(const ParsedTime parsed, ParseRFC3339WithOffset(text));
  return parsed.instant;
}

errs::Result<Instant> FromUnixSeconds(int64_t seconds) {
  // The second of the zero instant's text is not one of the range.
  if (seconds != kZeroUnixSecond) {
    if (const std::optional<Instant> instant = MakeInstant(seconds, 0)) return *instant;
  }
  return errs::Fail(errs::New(format::Sprintf(
      "clock: %d seconds since the epoch lie outside the supported range", seconds)));
}

std::chrono::nanoseconds Sub(Instant a, Instant b) {
  constexpr int64_t kLongest = std::numeric_limits<int64_t>::max();
  int64_t diff = 0;
  if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(), &diff)) {
    diff = a > b ? kLongest : -kLongest;
  }
  // The one count without a negation is moved onto the shared bound.
  return std::chrono::nanoseconds(std::max(diff, -kLongest));
}

Instant TruncateMicros(Instant t) {
  // Computed on nanoseconds: the whole microsecond below the first instants
  // of the range is not representable, and those stay on the first whole
  // microsecond above instead.
  const int64_t ns = t.time_since_epoch().count();
  const int64_t below = FloorMod(ns, 1'000);
  if (ns < std::numeric_limits<int64_t>::min() + below) {
    return Instant(std::chrono::nanoseconds(ns + (1'000 - below)));
  }
  return Instant(std::chrono::nanoseconds(ns - below));
}

Civil ToCivil(Instant t, const date::time_zone* zone) {
  const int64_t offset = OffsetAt(t, zone).count();
  const Split s = SplitInstant(t);
  const int64_t local = s.second + offset;
  const Date d = CivilFromDays(FloorDiv(local, kSecondsPerDay));
  const int64_t sod = FloorMod(local, kSecondsPerDay);
  return Civil{.year = static_cast<int>(d.year),
               .month = d.month,
               .day = d.day,
               .hour = static_cast<int>(sod / 3600),
               .minute = static_cast<int>(sod / 60 % 60),
               .second = static_cast<int>(sod % 60),
               .nanosecond = static_cast<int>(s.nanos)};
}

std::chrono::seconds OffsetAt(Instant t, const date::time_zone* zone) {
  Checked(zone);
  if (IsZero(t)) return std::chrono::seconds(0);
  return std::chrono::seconds(OffsetSeconds(SplitInstant(t).second, zone));
}

errs::Result<Instant> FromCivil(const Civil& wall, const date::time_zone* zone) {
  Checked(zone);
  const int64_t month0 = int64_t{wall.month} - 1;
  const int64_t year = wall.year + FloorDiv(month0, 12);
  const int64_t days = DaysFromCivil(year, FloorMod(month0, 12) + 1, 1) + (int64_t{wall.day} - 1);
  int64_t second = days * kSecondsPerDay + int64_t{wall.hour} * 3600 + int64_t{wall.minute} * 60 +
                   wall.second + FloorDiv(wall.nanosecond, kNanosPerSecond);
  const int64_t nanos = FloorMod(wall.nanosecond, kNanosPerSecond);

  const auto out_of_range = [] {
    return errs::Fail(errs::New("clock: wall time outside the supported range"));
  };
  // Zone offsets stay below a day, so anything further out cannot land in
  // range (or on the zero instant's text) and is not looked up.
  const bool near_range =
      second >= kMinSecond - kSecondsPerDay && second <= kMaxSecond + kSecondsPerDay;
  const bool near_zero =
      second >= kZeroUnixSecond - kSecondsPerDay && second <= kZeroUnixSecond + kSecondsPerDay;
  if (!near_range && !near_zero) return out_of_range();

  const date::sys_info info = zone->get_info(date::sys_seconds(std::chrono::seconds(second)));
  int64_t offset = info.offset.count();
  if (offset != 0) {
    const int64_t utc = second - offset;
    if (utc < info.begin.time_since_epoch().count() || utc >= info.end.time_since_epoch().count()) {
      offset = OffsetSeconds(utc, zone);
    }
    second -= offset;
  }
  const std::optional<Instant> instant = MakeInstant(second, nanos);
  if (!instant) return out_of_range();
  return *instant;
}

const date::time_zone* UTC() {
  static const date::time_zone* const zone = date::locate_zone("UTC");
  return zone;
}

const date::time_zone* Local() {
  static const date::time_zone* const zone = []() -> const date::time_zone* {
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
      std::string_view name(tz);
      if (name.starts_with(':')) name.remove_prefix(1);
      const date::time_zone* named = name.empty() ? nullptr : Locate(name);
      return named != nullptr ? named : UTC();
    }
    try {
      return date::current_zone();
    } catch (const std::exception&) {
      return UTC();
    }
  }();
  return zone;
}

errs::Result<const date::time_zone*> LoadZone(std::string_view name) {
  if (name.empty() || name == "UTC") return UTC();
  if (name == "Local") return Local();
  const date::time_zone* zone = Locate(name);
  if (zone == nullptr) return errs::Fail(errs::New("unknown time zone " + std::string(name)));
  return zone;
}

}  // namespace kalvento::clock
