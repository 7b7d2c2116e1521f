#pragma once

// The fault value of the orders component. Callers find it with
// errs::As<OrderError> through any wrapping and decide by its code; the HTTP
// layer answers it as the system fault of the same code. Its text is for logs.

#include <cstdint>
#include <memory>
#include <string>

#include "internal/domain/orders/status.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// Only the fields that a code's text names are set; the others stay zero.
struct OrderError final : errs::Node {
  explicit OrderError(apperr::Code c) : code(c) {}

  // "orders: ..." as fixed per code; "orders: <code>" for codes without a
  // text of their own.
  std::string Message() const override;

  apperr::Code code;
  Status from;
  Status to;
  std::string value;  // the offending text or number
  std::int64_t limit = 0;
  std::int64_t count = 0;
};

// The error carrying e.
errs::Error Raise(OrderError e);
// An error carrying only the code.
errs::Error Raise(apperr::Code code);

// The first OrderError in err's chain; nullptr when there is none.
std::shared_ptr<const OrderError> FindError(const errs::Error& err);

}  // namespace kalvento::domain::orders
