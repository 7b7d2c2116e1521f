#pragma once

// Text and number conversions shared by the printer, Quote and FloatString.
// UTF-8 is decoded strictly: overlong forms, surrogates, code points above
// U+10FFFF and truncated sequences count as one invalid byte each.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvento::format {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid byte
  int width;      // bytes consumed, 1 for an invalid byte; 0 for empty input
};

// The first character of text.
DecodedRune DecodeRune(std::string_view text);

// Characters in text, each invalid byte counting as one.
std::size_t RuneCount(std::string_view text);

// Appends the UTF-8 form of r; surrogates and values beyond U+10FFFF are
// written as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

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
