#include <memory>
#include <string>

#include "internal/httpapi/orders/order_routes.h"

namespace kalvento::httpapi::orders {

errs::Error OrderFault(const errs::Error& err) {
  if (!err || apperr::From(err)) return err;
  const std::shared_ptr<const domain::orders::OrderError> order = domain::orders::FindError(err);
  if (!order) return err;
  return apperr::New(order->code).WithParams(SafeOrderParams(OrderParams(*order))).Wrap(err);
}

apperr::ParamMap OrderParams(const domain::orders::OrderError& e) {
  apperr::ParamMap map;
  if (e.limit > 0) map["limit"] = e.limit;
  if (e.count > 0) map["count"] = e.count;
  if (e.from.IsKnown()) map["from"] = std::string(e.from.String());
  if (e.to.IsKnown()) map["to"] = std::string(e.to.String());
  const std::string_view code = e.code.String();
  if (code == "validation.required") {
    map["field"] = std::string("orderNumbers");
  } else if (code == "validation.too_long" || code == "validation.malformed") {
    map["field"] = std::string("orderNumber");
  } else if (code == "validation.out_of_range") {
    map["field"] = std::string("minAgeDays");
    map["min"] = std::int64_t{1};
    map["max"] = std::int64_t{36500};
  }
  return map;
}

}  // namespace kalvento::httpapi::orders
