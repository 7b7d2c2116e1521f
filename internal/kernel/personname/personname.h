#pragma once

// The comparison key of a person's name, used to tell whether two operator
// names belong to the same person.

#include <string>
#include <string_view>

namespace kalvento::personname {

// Lower case (Unicode simple mapping); ß becomes "ss"; nonspacing combining
// marks are dropped; the accented Latin letters of a fixed table lose their
// accents ("æ" becomes "ae", "þ" becomes "th", "ø" becomes "o"); every other
// character stays. White-space runs become one blank and the ends are trimmed.
// Umlauts fold to the plain vowel ("ü" to "u"), not to "ue". Malformed UTF-8
// bytes are kept as they are.
std::string Fold(std::string_view text);

}  // namespace kalvento::personname
