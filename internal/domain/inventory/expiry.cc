#include "internal/domain/inventory/expiry.h"

#include <date/tz.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "internal/domain/inventory/text.h"
#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::domain::inventory {
namespace {

using std::chrono::seconds;

constexpr std::int64_t kSecondsPerDay = 86'400;

struct Day {
  int year;
  unsigned month;
  unsigned day;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of n ASCII digits at text[pos], or -1.
int Digits(std::string_view text, std::size_t pos, std::size_t n) {
  if (pos + n > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool Exists(const Day& d) {
  return date::year_month_day(date::year(d.year), date::month(d.month), date::day(d.day)).ok();
}

// Year and month first: "YYYY-MM", optionally "-DD", anything after.
std::optional<Day> YearMonthFirst(std::string_view text) {
  const int year = Digits(text, 0, 4);
  if (year < 0 || text.size() < 7 || text[4] != '-') return std::nullopt;
  const int month = Digits(text, 5, 2);
  if (month < 0) return std::nullopt;
  int day = 28;
  if (text.size() >= 10 && text[7] == '-') {
    if (const int d = Digits(text, 8, 2); d >= 0) day = d;
  }
  return Day{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

// Month and year as the whole text: "M.YYYY", "MM/YYYY".
std::optional<Day> MonthYear(std::string_view text) {
  for (std::size_t width : {std::size_t{1}, std::size_t{2}}) {
    if (text.size() != width + 5) continue;
    const int month = Digits(text, 0, width);
    const int year = Digits(text, width + 1, 4);
    const char sep = text[width];
    if (month < 0 || year < 0 || (sep != '.' && sep != '/')) continue;
    return Day{year, static_cast<unsigned>(month), 28};
  }
  return std::nullopt;
}

// "YYYY/MM/DD" as the whole text.
std::optional<Day> Slashed(std::string_view text) {
  if (text.size() != 10 || text[4] != '/' || text[7] != '/') return std::nullopt;
  const int year = Digits(text, 0, 4);
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  if (year < 0 || month < 0 || day < 0) return std::nullopt;
  return Day{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

// Midnight at the start of the day on the zone's wall clock. The offset is
// the one in force at the wall time read as UTC; when the instant it gives
// falls outside that offset's period, the offset at that instant is taken
// (a skipped midnight moves forward, a repeated one takes the later instant).
ExpiryInstant StartOfDay(const Day& d, const date::time_zone* zone) {
  const date::sys_days days{date::year(d.year) / date::month(d.month) / date::day(d.day)};
  const date::sys_seconds wall_as_utc{days};
  const date::sys_info guess = zone->get_info(wall_as_utc);
  ExpiryInstant at = wall_as_utc - guess.offset;
  if (at < guess.begin || at >= guess.end) at = wall_as_utc - zone->get_info(at).offset;
  return at;
}

void RequireZone(const date::time_zone* zone) {
  if (zone == nullptr) {
    throw errs::Panic(
        "inventory: ParseExpiry requires an explicit location; an implicit UTC fallback moves "
        "every expiry boundary");
  }
}

std::int64_t FloorDivDays(std::int64_t n, std::int64_t d) {
  std::int64_t q = n / d;
  if (n % d != 0 && ((n < 0) != (d < 0))) --q;
  return q;
}

constexpr auto kExpiryStates = enumtable::Of<ExpiryState>({
    {ExpiryState::kUnknown, "unknown"},
    {ExpiryState::kExpired, "expired"},
    {ExpiryState::kSoon, "soon"},
    {ExpiryState::kOk, "ok"},
});

}  // namespace

std::string_view String(ExpiryState state) { return kExpiryStates.NameOr(state, "unknown"); }

std::optional<ExpiryInstant> ParseExpiry(std::string_view text, const date::time_zone* zone) {
  RequireZone(zone);
  if (text.empty()) return std::nullopt;
  std::optional<Day> day = YearMonthFirst(text);
  if (!day) day = MonthYear(text);
  if (day) {
    // A date that does not exist ends the reading; no other format is tried.
    if (!Exists(*day)) return std::nullopt;
    return StartOfDay(*day, zone);
  }
  day = Slashed(text);
  if (!day || !Exists(*day)) return std::nullopt;
  return StartOfDay(*day, zone);
}

Expiry ExpiryOf(std::string_view text, clock::Instant now, int soon_days,
                const date::time_zone* zone) {
  const std::optional<ExpiryInstant> at = ParseExpiry(text, zone);
  if (!at) return {};
  // at has whole seconds, so rounding the present up to the second keeps the
  // floor of the difference exact and the sum within 64 bits.
  const auto present = std::chrono::ceil<seconds>(now);
  const std::int64_t days = FloorDivDays((*at - present).count(), kSecondsPerDay);
  ExpiryState state = ExpiryState::kSoon;
  if (days < 0) {
    state = ExpiryState::kExpired;
  } else if (days > std::max(soon_days, 0)) {
    state = ExpiryState::kOk;
  }
  return {state, *at, days};
}

std::string DayText(ExpiryInstant at, const date::time_zone* zone) {
  RequireZone(zone);
  const date::year_month_day ymd{date::floor<date::days>(zone->to_local(at))};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

ExpiryInstant FillingExpiryAt(std::string_view text, const date::time_zone* zone) {
  if (std::optional<ExpiryInstant> at = ParseExpiry(text, zone)) return *at;
  return StartOfDay(Day{9999, 12, 31}, zone);
}

void SortBatchesFEFO(std::vector<Batch>& batches, const date::time_zone* zone) {
  RequireZone(zone);
  std::vector<ExpiryInstant> keys;
  keys.reserve(batches.size());
  for (const Batch& b : batches) keys.push_back(FillingExpiryAt(b.expiry, zone));
  std::vector<std::size_t> order(batches.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Batch> sorted;
  sorted.reserve(batches.size());
  for (std::size_t i : order) sorted.push_back(std::move(batches[i]));
  batches = std::move(sorted);
}

std::optional<Batch> FillingLot(std::span<const Batch> batches, const date::time_zone* zone) {
  std::vector<Batch> sorted(batches.begin(), batches.end());
  SortBatchesFEFO(sorted, zone);
  for (Batch& b : sorted) {
    if (b.Left().value() > 0) return std::move(b);
  }
  return std::nullopt;
}

CatalogLookup ResolveFillingProduct(const Catalog& catalog, std::string_view pzn,
                                    std::string_view name) {
  const auto unless_extract = [](CatalogLookup found) {
    if (found.outcome == MatchOutcome::kUnique && found.product.kind == Kind::kExtract) {
      return CatalogLookup{};
    }
    return found;
  };
  if (!Blank(pzn)) {
    CatalogLookup by_pzn = catalog.ByPZN(pzn);
    if (by_pzn.outcome != MatchOutcome::kNone) return unless_extract(std::move(by_pzn));
  }
  return unless_extract(catalog.Match(name));
}

}  // namespace kalvento::domain::inventory
