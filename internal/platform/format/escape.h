#pragma once

// The escapes quoted texts and JSON strings share, so both write a control
// character the same way.

#include <string>
#include <string_view>

namespace kalvento::format {

// The two-character escape of a control character that has one in both
// forms: "\b", "\f", "\n", "\r" and "\t"; empty for every other character.
std::string_view ControlEscape(char32_t r);

// Appends the low `digits` hexadecimal digits of r, lower case ("00e9").
void AppendHexDigits(std::string& out, char32_t r, int digits);

// r in single quotes as %q writes a character, with every character outside
// printable ASCII escaped ('\n', '\x01', '\u00e9').
std::string QuoteRuneASCII(char32_t r);

}  // namespace kalvento::format
