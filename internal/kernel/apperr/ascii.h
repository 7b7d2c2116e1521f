#pragma once

// The ASCII classes of the name grammars of parameters and wire fields.

namespace kalvento::apperr::detail {

constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsLetterOrDigit(char c) {
  return IsLower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace kalvento::apperr::detail
