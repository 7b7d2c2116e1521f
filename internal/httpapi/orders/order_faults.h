#pragma once

// The orders domain's refusals as the faults the order, prescription and
// weighing routes answer.

#include <optional>

#include "internal/domain/orders/order_error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/safe_params.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::httpapi {

// A fault unchanged; an order error as the fault of its code with its
// identifying parameters (never the refused value); anything else unchanged.
errs::Error OrderFault(const errs::Error& err);
// The identifying parameters of an order error, unchecked: limit, count,
// from, to and the field its code names.
apperr::ParamMap OrderParams(const domain::orders::OrderError& e);
inline std::optional<apperr::Params> SafeOrderParams(const apperr::ParamMap& candidates) {
  return apperr::SafeParams(candidates, "httpapi: order error parameters were dropped");
}

}  // namespace kalvento::httpapi
