#pragma once

// Unicode helpers for the program's own text keys (sort keys, name keys,
// redacted request fields): simple case mapping, White_Space trimming and
// splitting, and code-point prefixes.
//
// Texts are UTF-8. A byte that does not begin a well-formed sequence counts as
// one character of its own and is copied through unchanged by every function
// here, so no input is refused and nothing is lost.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/utf8/utf8.h"

namespace kalvento::textfold {

// Characters as utf8 decodes them, for callers that walk a text by position.
using Rune = utf8::Rune;

// The character starting at text[pos]; pos must be below text.size().
inline Rune DecodeRune(std::string_view text, std::size_t pos) {
  return utf8::DecodeRune(text.substr(pos));
}

// The Unicode simple lower-case (upper-case) mapping of every character, one
// code point to one code point ("ẞ" becomes "ß", "Ä" becomes "ä").
std::string Lower(std::string_view text);
std::string Upper(std::string_view text);
// The Unicode simple case folding of every character, one code point to one
// code point ("ẞ" becomes "ß", "Σ" and "ς" both become "σ"), for comparing
// names without regard to case.
std::string Fold(std::string_view text);
// Whether the texts are equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

// Whether the code point has the Unicode White_Space property.
bool IsSpace(char32_t value);
// Whether the code point is of general category Mn (nonspacing mark).
bool IsNonspacingMark(char32_t value);

// The text without White_Space characters at either end.
std::string_view TrimSpace(std::string_view text);
// The pieces between runs of White_Space characters, without empty pieces.
std::vector<std::string_view> Fields(std::string_view text);

// The first `count` characters of the text (all of it when shorter).
std::string_view Prefix(std::string_view text, std::size_t count);

}  // namespace kalvento::textfold
