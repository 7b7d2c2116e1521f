#pragma once

// ISO dates of the documents: parsing with a zone, and the day.month.year
// form in which every document prints a date.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::pdfwriter {

// The zone in which an instant's calendar date is read: a named zone or a
// fixed offset (such as "+02:00"). The default is UTC.
class Zone {
 public:
  Zone() = default;
  // A named zone; nullptr is a programming fault.
  static Zone Named(const date::time_zone* tz);
  static Zone Fixed(std::chrono::seconds offset, std::string name);

  std::chrono::seconds OffsetAt(clock::Instant t) const;
  // The zone's name ("Europe/Berlin", "+02:00", "UTC").
  std::string Name() const;

 private:
  const date::time_zone* tz_ = nullptr;
  std::chrono::seconds offset_{0};
  std::string name_;
};

// An instant with its zone. The zero instant is the unset time.
struct ZonedTime {
  clock::Instant instant{};
  Zone zone;

  bool IsZero() const { return clock::IsZero(instant); }
  clock::Civil Civil() const;
};

// Reads the whole text as "YYYY[-MM[-DD]][THH:MM[:SS[.fraction]][Z|±hh:mm]]":
// out-of-range months, days, hours, minutes or seconds (and instants outside
// the supported range) give nothing; a day past the month's end rolls over,
// hour 24 is the next midnight. A date alone is read in UTC, "Z" in UTC, an
// offset in a fixed zone of that name, a time without designator in `zone`
// (nullptr there is a programming fault).
std::optional<ZonedTime> ParseDateIn(std::string_view text, const date::time_zone* zone);

// "–" for an empty text; a text that ParseDateIn accepts, shown in `zone`
// (nullptr is a programming fault); any other text unchanged.
std::string FormatDateIn(std::string_view text, const date::time_zone* zone);

// The calendar date of t in its own zone: "14.03.2025".
std::string FormatDateOf(const ZonedTime& t);

}  // namespace kalvento::documents::pdfwriter
