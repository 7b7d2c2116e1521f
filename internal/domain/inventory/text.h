#pragma once

// The small text rules the inventory's keys and names are built from. Texts
// are UTF-8; an invalid byte counts as one character that is neither letter
// nor digit.

#include <string>
#include <string_view>

namespace kalvento::domain::inventory {

// A Unicode letter or decimal digit: the characters words are made of.
bool IsWordChar(char32_t c);

// Unicode simple lower case.
std::string Lower(std::string_view text);

// Without White_Space at either end.
std::string_view Trim(std::string_view text);

// Whether the text is empty after trimming.
inline bool Blank(std::string_view text) { return Trim(text).empty(); }

}  // namespace kalvento::domain::inventory
