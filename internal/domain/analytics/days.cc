#include "internal/domain/analytics/days.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <ostream>

#include "internal/domain/analytics/error.h"
#include "internal/platform/format/format.h"

namespace kalvento::domain::analytics {
namespace {

namespace chr = std::chrono;

constexpr const char* kDayOfPanic =
    "analytics: DayOf requires an explicit location; an implicit UTC fallback is the bug this "
    "package exists to prevent";
constexpr const char* kStartPanic = "analytics: DayKey.Start requires an explicit location";

// The wall-clock midnight of the day's date in loc, saturated at the ends of
// the instant range for dates outside it.
clock::Instant Midnight(int year, int month, int day, const date::time_zone* loc) {
  if (loc == nullptr) throw errs::Panic(kStartPanic);
  auto t = clock::FromCivil(clock::Civil{.year = year, .month = month, .day = day}, loc);
  if (t) return *t;
  return year < 1970 ? clock::Instant::min() : clock::Instant::max();
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::string DayKey::String() const {
  if (IsZero()) return "";
  return format::Sprintf("%04d-%02d-%02d", year_, month_, day_);
}

std::int64_t DayKey::DaysSinceEpoch() const {
  const chr::year_month_day ymd{chr::year(year_), chr::month(static_cast<unsigned>(month_)),
                                chr::day(static_cast<unsigned>(day_))};
  return chr::sys_days(ymd).time_since_epoch().count();
}

DayKey DayKey::FromDays(std::int64_t days) {
  const chr::year_month_day ymd{chr::sys_days(chr::days(days))};
  return DayKey(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                static_cast<int>(static_cast<unsigned>(ymd.day())));
}

DayKey DayKey::AddDays(int n) const { return FromDays(DaysSinceEpoch() + n); }

clock::Instant DayKey::Start(const date::time_zone* loc) const {
  return Midnight(year_, month_, day_, loc);
}

clock::Instant DayKey::End(const date::time_zone* loc) const {
  if (loc == nullptr) throw errs::Panic(kStartPanic);
  return AddDays(1).Start(loc);
}

int DayKey::Weekday() const {
  return static_cast<int>(chr::weekday(chr::sys_days(chr::days(DaysSinceEpoch()))).c_encoding());
}

int DayKey::DaysSince(const DayKey& other) const {
  return static_cast<int>(DaysSinceEpoch() - other.DaysSinceEpoch());
}

void PrintTo(const DayKey& key, std::ostream* os) { *os << '"' << key.String() << '"'; }

DayKey DayOf(clock::Instant t, const date::time_zone* loc) {
  if (loc == nullptr) throw errs::Panic(kDayOfPanic);
  const clock::Civil c = clock::ToCivil(t, loc);
  return DayKey(c.year, c.month, c.day);
}

errs::Result<DayKey> ParseDayKey(std::string_view text) {
  // Exactly four, two and two digits between two hyphens, and a real date:
  // the form prints back unchanged.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !AllDigits(text.substr(0, 4)) ||
      !AllDigits(text.substr(5, 2)) || !AllDigits(text.substr(8, 2))) {
    return errs::Fail(MalformedDay(std::string(text)));
  }
  const int y = Number(text.substr(0, 4));
  const int m = Number(text.substr(5, 2));
  const int d = Number(text.substr(8, 2));
  const chr::year_month_day ymd{chr::year(y), chr::month(static_cast<unsigned>(m)),
                                chr::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) {
    return errs::Fail(MalformedDay(std::string(text)));
  }
  return DayKey(y, m, d);
}

std::string_view String(Range r) {
  switch (r) {
    case Range::kYesterday:
      return "gestern";
    case Range::kSevenDays:
      return "7tage";
    case Range::kMonth:
      return "monat";
    case Range::kCustom:
      return "custom";
    case Range::kToday:
      break;
  }
  return "heute";
}

namespace {

std::vector<DayKey> Expand(const DayKey& last, int n) {
  n = std::max(n, 1);
  std::vector<DayKey> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = n - 1; i >= 0; --i) out.push_back(last.AddDays(-i));
  return out;
}

std::pair<DayKey, int> CustomBounds(std::string_view from, std::string_view to,
                                    const DayKey& today) {
  auto parsed_from = ParseDayKey(from);
  auto parsed_to = ParseDayKey(to);
  DayKey start = parsed_from ? *parsed_from : today;
  DayKey end = parsed_to ? *parsed_to : today;
  if (end.Before(start)) std::swap(start, end);
  const int span = std::clamp(end.DaysSince(start) + 1, 1, kMaxCustomDays);
  return {end, span};
}

}  // namespace

ResolvedRange ResolveDailyPerformanceRange(Range range, std::string_view from, std::string_view to,
                                           clock::Instant now, const date::time_zone* loc) {
  const DayKey today = DayOf(now, loc);
  DayKey last = today;
  int n = 1;
  switch (range) {
    case Range::kYesterday:
      last = today.AddDays(-1);
      break;
    case Range::kSevenDays:
      n = 7;
      break;
    case Range::kMonth:
      n = 30;
      break;
    case Range::kCustom:
      std::tie(last, n) = CustomBounds(from, to, today);
      break;
    case Range::kToday:
      break;
  }
  n = std::max(n, 1);
  return ResolvedRange{.days = Expand(last, n), .previous = Expand(last.AddDays(-n), n)};
}

}  // namespace kalvento::domain::analytics
