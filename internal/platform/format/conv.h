#pragma once

// Text and number conversions shared by the printer, Quote and FloatString.

#include <string>
#include <string_view>

namespace kalvento::format {

// text between double quotes with escapes; ascii_only also escapes every
// non-ASCII character.
void AppendQuoted(std::string& out, std::string_view text, bool ascii_only);

// r between single quotes with escapes (as %q prints an integer).
void AppendQuotedRune(std::string& out, char32_t r, bool ascii_only);

// Whether text can be written between backquotes unchanged: valid UTF-8
// without control characters other than tab, without backquotes and without
// a byte order mark.
bool CanBackquote(std::string_view text);

// A float in the form of fmt: 'e' 'E' 'f' 'g' 'G' (decimal), 'b' (mantissa
// and power of two, "4503599627370496p-52") or 'x' 'X' (hexadecimal
// mantissa, "0x1.8p+01"). prec is the number of digits (after the point for
// e/f, significant for g, hex digits for x); -1 asks for the fewest digits
// that read back as the same value. bits is 32 for a float32, else 64.
std::string FormatFloat(double v, char fmt, int prec, int bits);

}  // namespace kalvento::format
