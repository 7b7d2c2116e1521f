#pragma once

// UTF-8 decoding, encoding and printability for every layer that reads or
// writes text, so that all of them agree on what a character is.
//
// Decoding is strict: overlong forms, surrogates, values above U+10FFFF and
// truncated sequences are not characters. Each byte that does not begin a
// well-formed sequence counts as one invalid character of its own, so every
// byte of any input belongs to exactly one character.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvento::utf8 {

// The replacement character, which also stands for an invalid byte.
inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// One character decoded from UTF-8.
struct Rune {
  char32_t value = kRuneError;  // kRuneError for an invalid byte
  std::size_t size = 0;         // bytes taken: 1 for an invalid byte, 0 for empty text
  bool valid = false;           // false for an invalid byte and for empty text
};

// The first character of text.
Rune DecodeRune(std::string_view text);

// Whether r is a Unicode scalar value: at most U+10FFFF and not a surrogate.
constexpr bool ValidRune(char32_t r) { return r <= kMaxRune && (r < 0xD800 || r > 0xDFFF); }

// Appends the UTF-8 form of r; a value that is not a scalar value is written
// as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Characters in text, each invalid byte counting as one.
std::size_t RuneCount(std::string_view text);

// The length of text in UTF-16 code units: 2 for each character above
// U+FFFF, 1 for every other character and 1 for each invalid byte. Limits on
// texts that a browser also counts are kept in this unit.
std::size_t UTF16Len(std::string_view text);

// Whether text holds no invalid byte.
bool Valid(std::string_view text);

// text with each invalid byte replaced by U+FFFD, as a JSON string reads it;
// valid text comes back unchanged.
std::string ToValid(std::string_view text);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

}  // namespace kalvento::utf8
