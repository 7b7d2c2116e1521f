/*
 * Reads dates in an ISO 8601 style and prints them as day.month.year. Match splits the text into
 * fields, ParseDateIn checks their ranges and turns them into an instant with a zone, and
 * ZonedTime::Civil turns that back into calendar fields for FormatDateOf. A Zone is either a named
 * time zone or a fixed offset, and a null tz_ tells the two apart. Bad text gives an empty result,
 * while a zone missing where one is needed is a panic.
 */
#include "internal/documents/pdfwriter/date.h"

#include <date/tz.h>

#include <cstdio>
#include <string>
#include <utility>

#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdfwriter {
namespace {

// Reads exactly n ASCII digits at text[pos] into out.
bool Digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
  // out is written only once all n digits are read, so a failed call leaves it as it was.
  if (pos + n > text.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// What Match read, not yet checked for range; offset_name keeps the offset as it was written.
struct Fields {
  clock::Civil wall;
  bool has_time = false;
  enum class Designator { kNone, kUTC, kOffset } designator = Designator::kNone;
  int offset_seconds = 0;
  std::string offset_name;
};

// The date pattern, matched against the whole text.
std::optional<Fields> Match(std::string_view s) {
  Fields f;
  std::size_t pos = 0;
  if (!Digits(s, 0, 4, f.wall.year)) return std::nullopt;
  pos = 4;
  if (pos < s.size() && s[pos] == '-') {
    if (!Digits(s, pos + 1, 2, f.wall.month)) return std::nullopt;
    pos += 3;
    if (pos < s.size() && s[pos] == '-') {
      if (!Digits(s, pos + 1, 2, f.wall.day)) return std::nullopt;
      pos += 3;
    }
  }
  if (pos < s.size() && s[pos] == 'T') {
    f.has_time = true;
    // pos + 3 is tested before s[pos + 3] is read, since Digits only proves that the two hour
    // digits are there.
    if (!Digits(s, pos + 1, 2, f.wall.hour) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, f.wall.minute)) {
      return std::nullopt;
    }
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      if (!Digits(s, pos + 1, 2, f.wall.second)) return std::nullopt;
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        std::size_t n = 0;
        int nanos = 0;
        // At most nine digits are taken, so nanos fits an int; a tenth is left over and fails the
        // end check below. Shorter fractions are scaled up: .5 is read as 5 and becomes 500000000.
        while (pos + 1 + n < s.size() && n < 9 && s[pos + 1 + n] >= '0' && s[pos + 1 + n] <= '9') {
          nanos = nanos * 10 + (s[pos + 1 + n] - '0');
          ++n;
        }
        if (n == 0) return std::nullopt;
        for (std::size_t k = n; k < 9; ++k) nanos *= 10;
        f.wall.nanosecond = nanos;
        pos += 1 + n;
      }
    }
    if (pos < s.size() && s[pos] == 'Z') {
      f.designator = Fields::Designator::kUTC;
      ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      int hh = 0;
      int mm = 0;
      if (!Digits(s, pos + 1, 2, hh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
          !Digits(s, pos + 4, 2, mm)) {
        return std::nullopt;
      }
      f.designator = Fields::Designator::kOffset;
      // For example, -05:30 gives (5 * 3600 + 30 * 60) * -1 = -19800.
      f.offset_seconds = (hh * 3600 + mm * 60) * (s[pos] == '-' ? -1 : 1);
      f.offset_name = std::string(s.substr(pos, 6));
      pos += 6;
    }
  }
  // Anything left over refuses the text, such as a Z after a date without a time.
  if (pos != s.size()) return std::nullopt;
  return f;
}

}  // namespace

// A null pointer is refused because OffsetAt and Name would take the result for a fixed zone. The
// pointer is kept, so the time zone must outlive the Zone.
Zone Zone::Named(const date::time_zone* tz) {
  if (tz == nullptr)
    throw errs::Panic("pdfwriter: a named zone needs a time zone, not a null pointer");
  Zone z;
  z.tz_ = tz;
  return z;
}

Zone Zone::Fixed(std::chrono::seconds offset, std::string name) {
  Zone z;
  z.offset_ = offset;
  z.name_ = std::move(name);
  return z;
}

std::chrono::seconds Zone::OffsetAt(clock::Instant t) const {
  if (tz_ == nullptr) return offset_;
  // The offset of a named zone can change with summer time, so it is looked up for this instant.
  return tz_->get_info(std::chrono::floor<std::chrono::seconds>(t)).offset;
}

std::string Zone::Name() const {
  if (tz_ != nullptr) return std::string(tz_->name());
  return name_.empty() ? "UTC" : name_;
}

clock::Civil ZonedTime::Civil() const {
  // Computed here rather than by clock::ToCivil, which reads the Unix epoch
  // as the unset time.
  // In whole seconds, so that the offset cannot overflow the nanosecond
  // range at its ends.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  // Adding the offset first lets plain UTC calendar arithmetic give the local fields: 23:30 UTC on
  // 31 January at +01:00 becomes 00:30 on 1 February.
  const auto local = seconds + zone.OffsetAt(instant);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{local - day};
  clock::Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(hms.hours().count());
  c.minute = static_cast<int>(hms.minutes().count());
  c.second = static_cast<int>(hms.seconds().count());
  // floor rounds down before 1970 too, so this is never negative: one nanosecond before the epoch
  // gives 999999999.
  c.nanosecond = static_cast<int>((instant - seconds).count());
  return c;
}

std::optional<ZonedTime> ParseDateIn(std::string_view text, const date::time_zone* zone) {
  std::optional<Fields> f = Match(text);
  if (!f) return std::nullopt;
  const clock::Civil& w = f->wall;
  if (w.month < 1 || w.month > 12 || w.day < 1 || w.day > 31 || w.hour > 24 || w.minute > 59 ||
      w.second > 59) {
    return std::nullopt;
  }
  ZonedTime out;
  // Only a time without Z or offset is read in the caller's zone, so zone may be null for all
  // other texts. A date alone is read in UTC below.
  if (f->has_time && f->designator == Fields::Designator::kNone) {
    if (zone == nullptr) {
      throw errs::Panic("pdfwriter: ParseDateIn needs a zone for a time without offset");
    }
    auto t = clock::FromCivil(w, zone);
    if (!t) return std::nullopt;
    out.instant = *t;
    out.zone = Zone::Named(zone);
    return out;
  }
  auto t = clock::FromCivil(w, clock::UTC());
  if (!t) return std::nullopt;
  if (f->designator == Fields::Designator::kOffset) {
    const std::chrono::seconds offset(f->offset_seconds);
    // The wall time read in UTC, moved back by the offset, must stay inside
    // the supported range.
    if ((offset > std::chrono::seconds(0) && *t < clock::Instant::min() + offset) ||
        (offset < std::chrono::seconds(0) && *t > clock::Instant::max() + offset)) {
      return std::nullopt;
    }
    // 10:00+02:00 was read as 10:00 UTC and becomes 08:00 UTC here.
    out.instant = *t - offset;
    out.zone = Zone::Fixed(offset, f->offset_name);
  } else {
    out.instant = *t;
  }
  return out;
}

// Text that cannot be parsed is returned unchanged. Once it parses, a null zone is a panic even if
// parsing did not need one.
std::string FormatDateIn(std::string_view text, const date::time_zone* zone) {
  if (text.empty()) return "\u2013";
  std::optional<ZonedTime> t = ParseDateIn(text, zone);
  if (!t) return std::string(text);
  if (zone == nullptr) throw errs::Panic("pdfwriter: FormatDateIn needs the display zone");
  // Only the zone is replaced and the instant stays, so the day shown can differ from the day in
  // the text.
  t->zone = Zone::Named(zone);
  return FormatDateOf(*t);
}

std::string FormatDateOf(const ZonedTime& t) {
  const clock::Civil c = t.Civil();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", c.day, c.month, c.year);
  return buf;
}

}  // namespace kalvento::documents::pdfwriter
