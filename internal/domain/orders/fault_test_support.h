#pragma once

// What the tests over the orders domain's ports share across layers (the
// intake approvals' records, the office cache): instants written in a line,
// the pharmacy "nord" and the fault code a refusal carries.

#include <string>
#include <string_view>

#include "internal/domain/orders/order_error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders::faulttest {

inline clock::Instant At(std::string_view text) { return clock::ParseRFC3339(text).value(); }

inline const tenant::ID& Nord() {
  static const tenant::ID id = tenant::MustParse("nord");
  return id;
}

// The fault code of an error (a system fault or the orders component's), or
// what it was instead.
inline std::string CodeOf(const errs::Error& err) {
  if (auto fault = apperr::From(err)) return std::string(fault->code().String());
  if (auto order = FindError(err)) return std::string(order->code.String());
  return "no fault: " + err.Message();
}
template <class T>
std::string CodeOf(const errs::Result<T>& r) {
  return r ? std::string("success") : CodeOf(r.error());
}

}  // namespace kalvento::domain::orders::faulttest
