#pragma once

// The text normalisations identifier comparison and product matching rest
// on. Texts are UTF-8; an invalid byte reads as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvento::domain::prescriptions {

// Identifiers longer than this many UTF-16 units have no canonical form.
inline constexpr std::size_t kMaxIdentifierUnits = 128;

// The canonical form of an identifier: trimmed of white space, case kept;
// empty when longer than kMaxIdentifierUnits or holding a code point below
// U+0020 or U+007F.
std::string BoundedIdentity(std::string_view text);
// The canonical form without white space and '-', upper-cased.
std::string NormalizedPZN(std::string_view text);
// The canonical form, lower-cased.
std::string NormalizedKey(std::string_view text);
// A product name for comparison: lower-cased letters and decimal digits,
// every run of other characters between them one space.
std::string NormalizedName(std::string_view text);
// Whether any code point is a control, format or surrogate character or
// U+FFFD (also any invalid byte).
bool HasForbiddenRunes(std::string_view text);
// A Unicode letter (category L) or decimal digit (Nd).
bool IsLetterOrDigit(char32_t c);

}  // namespace kalvento::domain::prescriptions
