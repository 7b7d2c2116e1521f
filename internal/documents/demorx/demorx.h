#pragma once

// The sample prescription sheet of a demonstration installation: an A4 PDF
// that looks like a prescription but says on every page, in its title,
// subtitle, watermark and footer, that it is a test document and no
// prescription. Every free text is cut to a bound and reduced to characters
// the single-byte fonts print, so any input gives a printable sheet.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::demorx {

// An amount in grams: absent, a number, or a text such as "2,5".
using Amount = std::variant<std::monostate, std::int32_t, std::int64_t, float, double, std::string>;

// One prescribed position.
struct Item {
  std::string name;
  Amount amount{};
  // The word shown in the "Art" column.
  std::string type;
};

struct PrescriptionInput {
  std::string order_reference;
  std::string patient_first_name;
  std::string patient_last_name;
  // Where the prescription comes from (a fictitious provider).
  std::string source_name;
  // An ISO date, optionally with a time and an offset; empty prints "-".
  std::string date;
  // The first 24 are printed, 8 to a page.
  std::vector<Item> items;
};

inline constexpr std::size_t kMaxItems = 24;
inline constexpr std::size_t kRowsPerPage = 8;

inline const errs::Error kErrNoZone = errs::New("demorx: the pharmacy's zone is missing");

// The sheet's PDF bytes. The date is printed as its calendar date in the
// pharmacy's zone (a bare date as that day); a missing zone is refused with
// kErrNoZone, and no other input can make it fail.
errs::Result<std::string> Generate(const PrescriptionInput& input, const date::time_zone* zone);

// At most `limit` characters of the text after each "€" became " EUR ":
// control, line and paragraph separator and format characters become
// blanks, characters above U+00FF (and invalid bytes) "?", runs of blanks
// (the no-break space included) one space, without blanks at either end;
// the fallback when nothing is left.
std::string PrintableText(std::string_view text, std::size_t limit, std::string_view fallback);

// "5,00 g" for an amount above 0 and at most 1000 grams (a text of ASCII
// digits with at most one decimal point or comma counts as its number);
// "-" for anything else.
std::string DisplayAmount(const Amount& amount);

// "05.03.2024": a bare date as that day, a date with a time as the calendar
// date of that instant in the zone; "-" for an empty or unreadable text.
// The zone must not be null.
std::string DisplayDate(std::string_view text, const date::time_zone* zone);

}  // namespace kalvento::documents::demorx
