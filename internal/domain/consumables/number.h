#pragma once

// The tolerant reader of the numbers the user interface sends for prices and
// quantities, and the rounding of prices to cents.

#include <optional>
#include <string_view>

namespace kalvento::domain::consumables {

// The number a raw JSON value holds, or nothing. A JSON number counts when a
// 64-bit float can hold it; a JSON string counts when its text is a decimal
// number written with a point ("12,50" is not), is blank (read as 0) or is
// "Infinity" with an optional sign. Empty text, null and every other value
// are no number. Never NaN.
std::optional<double> ParseNumber(std::string_view raw);

// floor(x * 100 + 0.5) / 100: halves upwards. A value too large to scale
// has no cents and stays as it is, as do infinities.
double RoundCents(double x);

}  // namespace kalvento::domain::consumables
