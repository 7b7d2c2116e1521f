/*
 * Picks between an integer conversion and std::to_chars in fixed form, depending on the value.
 */
#include "internal/platform/format/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace kalvento::format {

std::string TrimmedDecimal(double value, int places) {
  if (!std::isfinite(value)) return "0";
  // The range test guards the cast, since a double beyond int64 has no defined conversion.
  if (value == std::trunc(value) && value > -1e15 && value < 1e15) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places);
  std::string text(buf, end);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

}  // namespace kalvento::format
