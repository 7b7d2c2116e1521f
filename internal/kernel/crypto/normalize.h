#pragma once

// The matching form of a lookup value: spelling variants of German and other
// Latin-script names (case, umlauts written as "ue", accents, ligatures,
// full-width letters, stray spaces) reduce to one text.

#include <string>
#include <string_view>

namespace kalvento::crypto {

// Never fails; the result may be empty. Steps, each over the output of the
// one before:
//  1. white space becomes one space; control, format, surrogate, private-use
//     and unassigned code points are dropped; full-width ASCII becomes ASCII;
//     ligatures are spelled out (invalid UTF-8 bytes read as U+FFFD, which
//     stays);
//  2. simple lower-case mapping, without locale;
//  3. German folding: ä ö ü ß become ae oe ue ss, as do a o u ä ö ü ß followed
//     by a combining diaeresis (which is consumed);
//  4. nonspacing and enclosing marks are dropped, æ œ become ae oe and
//     accented Latin letters become their base letters;
//  5. runs of spaces become one space, leading and trailing ones go.
std::string Normalize(std::string_view text);

}  // namespace kalvento::crypto
