#pragma once

// The German name order of the list shown to staff.

#include <string>
#include <string_view>

namespace kalvento::domain::consumables {

// The name trimmed and lower-cased, with "ä", "ö", "ü" as "a", "o", "u" and
// "ß" as "ss".
std::string SortKey(std::string_view name);

// Negative, zero or positive as a sorts before, with or after b: by the sort
// keys in byte order, then by the names themselves in byte order.
int CompareNames(std::string_view a, std::string_view b);

// CompareNames for names whose sort keys are at hand already.
int CompareKeyedNames(std::string_view key_a, std::string_view a, std::string_view key_b,
                      std::string_view b);

}  // namespace kalvento::domain::consumables
