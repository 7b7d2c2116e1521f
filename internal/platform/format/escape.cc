/*
 * Holds the escape pieces that quoting code puts together.
 */
#include "internal/platform/format/escape.h"

namespace kalvento::format {

std::string_view ControlEscape(char32_t r) {
  switch (r) {
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

void AppendHexDigits(std::string& out, char32_t r, int digits) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  // Starts at the highest requested digit: 0xE9 with four digits shifts by 12, 8, 4 and 0, giving
  // 00e9.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
}

}  // namespace kalvento::format
