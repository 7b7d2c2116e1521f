#pragma once

// The fault-code registry: every expected failure's wire code with the HTTP
// status it is answered with and the fault number users read out to support.
// The table is fixed at build time and read-only.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvento::apperr {

// Area and reason joined by a dot ("order.not_found"); compared byte for byte.
using Code = std::string;

// A four-digit fault number; its first digit says who can put the fault right.
class Number {
 public:
  constexpr explicit Number(int value) : value_(value) {}

  constexpr int value() const { return value_; }
  // 1 input, 2 sign-in and rights, 3 device, 4 other end, 5 setup, 6 rule,
  // 7 standing with the account service, 9 fault for support.
  constexpr int Class() const { return value_ / 1000; }
  // "KV-1067".
  std::string String() const;

  friend constexpr auto operator<=>(Number, Number) = default;

 private:
  int value_;
};

// The status registered for code; nothing when the code is not registered.
std::optional<int> RegisteredStatus(std::string_view code);

// The fault number registered for code; nothing when the code is not
// registered.
std::optional<Number> NumberOf(std::string_view code);

// Every registered code, sorted ascending by bytes (a fresh copy).
std::vector<Code> Codes();

}  // namespace kalvento::apperr
