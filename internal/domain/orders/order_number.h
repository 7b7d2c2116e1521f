#pragma once

// The number of a partner-platform order as staff and the platform name it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

class OrderNumber;
errs::Result<OrderNumber> ParseOrderNumber(std::string_view text);

// Made only by ParseOrderNumber; the default value is the empty number. Two
// numbers are equal when their texts are equal byte for byte.
class OrderNumber {
 public:
  OrderNumber() = default;

  const std::string& String() const { return text_; }
  bool IsZero() const { return text_.empty(); }

  friend bool operator==(const OrderNumber&, const OrderNumber&) = default;

 private:
  friend errs::Result<OrderNumber> ParseOrderNumber(std::string_view text);
  explicit OrderNumber(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// The longest order number, in UTF-16 units (what a browser counts).
inline constexpr std::size_t kMaxOrderNumberUnits = 128;

// White space is trimmed from both ends. An empty, invalid UTF-8 or control
// character bearing text is validation.malformed, more than 128 UTF-16 units
// validation.too_long; line and paragraph separators count as control
// characters inside a number.
errs::Result<OrderNumber> ParseOrderNumber(std::string_view text);

// Whether c may not appear in an order number or a search text: C0 and C1
// controls, DEL, and the line and paragraph separators.
bool IsForbiddenInText(char32_t c);

}  // namespace kalvento::domain::orders

template <>
struct std::hash<kalvento::domain::orders::OrderNumber> {
  std::size_t operator()(const kalvento::domain::orders::OrderNumber& n) const noexcept {
    return std::hash<std::string>()(n.String());
  }
};
