/*
 * Turns raw text into an OrderNumber by trimming it and then checking emptiness, length, encoding
 * and characters in that order; the first check that fails decides the code.
 */
#include "internal/domain/orders/order_number.h"

#include "internal/domain/orders/order_error.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::orders {

bool IsForbiddenInText(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

errs::Result<OrderNumber> ParseOrderNumber(std::string_view text) {
  const std::string_view trimmed = textfold::TrimSpace(text);
  if (trimmed.empty()) return errs::Fail(Raise("validation.malformed"));
  const std::size_t units = utf8::UTF16Len(trimmed);
  if (units > kMaxOrderNumberUnits) {
    OrderError e("validation.too_long");
    e.limit = static_cast<std::int64_t>(kMaxOrderNumberUnits);
    e.count = static_cast<std::int64_t>(units);
    return errs::Fail(Raise(std::move(e)));
  }
  // Comes after the length check, so 129 bytes of 0xFF are reported as too long, and before the
  // loop, which then decodes only valid UTF-8.
  if (!utf8::Valid(trimmed)) return errs::Fail(Raise("validation.malformed"));
  for (std::string_view rest = trimmed; !rest.empty();) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    if (IsForbiddenInText(r.value)) {
      OrderError e("validation.malformed");
      // Of the malformed cases only this one names the text.
      e.value = std::string(trimmed);
      return errs::Fail(Raise(std::move(e)));
    }
    rest.remove_prefix(r.size);
  }
  return OrderNumber(std::string(trimmed));
}

}  // namespace kalvento::domain::orders
