/*
 * Builds the log text of an order fault from its code and the few fields that code uses, and
 * carries the fault through errs::Error. Raise puts the value behind a shared const pointer,
 * FindError gets the same type back out of an error chain, and Message works the text out when
 * asked and does not store it.
 */
#include "internal/domain/orders/order_error.h"

#include "internal/platform/format/format.h"

namespace kalvento::domain::orders {
namespace {

constexpr std::int64_t kMinAgeDaysFloor = 1;
constexpr std::int64_t kMinAgeDaysCeiling = 36500;

}  // namespace

std::string OrderError::Message() const {
  const std::string_view c = code.String();
  if (c == "order.too_many") {
    return format::Sprintf("orders: %d orders exceed the ceiling of %d", count, limit);
  }
  if (c == "order.not_found") {
    return format::Sprintf("orders: %q is unknown to the authoritative source", value);
  }
  if (c == "validation.required") return "orders: no order was named";
  if (c == "validation.too_long") {
    return format::Sprintf("orders: order number of %d UTF-16 units exceeds %d", count, limit);
  }
  if (c == "order.status_unknown")
    return format::Sprintf("orders: %q is not an order status", value);
  if (c == "validation.malformed") {
    return format::Sprintf("orders: %q is not a usable order number", value);
  }
  if (c == "order.source_mismatch") {
    return format::Sprintf("orders: the source answered with a different order than %q", value);
  }
  if (c == "order.mail_unsupported") return "orders: this order source cannot notify the customer";
  if (c == "validation.out_of_range") {
    // The bounds come from the constants above and not from limit, so a fault with count 0 reads
    // "minAgeDays 0 is outside [1, 36500]" whatever limit holds.
    return format::Sprintf("orders: minAgeDays %d is outside [%d, %d]", count, kMinAgeDaysFloor,
                           kMinAgeDaysCeiling);
  }
  if (c == "order.cancel_unsupported") return "orders: this order source cannot cancel an order";
  if (c == "order.status_not_settable") {
    return format::Sprintf("orders: %q may not be written by a station", to.String());
  }
  if (c == "order.status_transition_invalid") {
    return format::Sprintf("orders: an order in %q may not be moved to %q", from.String(),
                           to.String());
  }
  // Codes without a branch above end here, so a new code still gives a text: resource.conflict
  // reads "orders: resource.conflict".
  return "orders: " + std::string(c);
}

errs::Error Raise(OrderError e) {
  return errs::Error(std::make_shared<const OrderError>(std::move(e)));
}

errs::Error Raise(apperr::Code code) { return Raise(OrderError(code)); }

std::shared_ptr<const OrderError> FindError(const errs::Error& err) {
  return errs::As<OrderError>(err);
}

}  // namespace kalvento::domain::orders
