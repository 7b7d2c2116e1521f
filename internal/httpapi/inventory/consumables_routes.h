#pragma once

// The consumables family: the pharmacy's packaging items with their cost per
// customer order, listed with a summary, created, changed and removed. The
// catalogue's rules (numbering, trimming, reading the numbers, order,
// rounding) are the consumables service's.

#include <memory>

#include "internal/domain/consumables/service.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::httpapi {

class APIMux;

// Without a service every route answers internal.unavailable.
struct ConsumablesDeps {
  std::shared_ptr<const domain::consumables::Service> service;
};

void RegisterConsumables(APIMux& mux, const ConsumablesDeps& deps);

// The fault a consumables failure is answered with: the service's
// resource.not_found, validation.required and validation.out_of_range
// (with their field), any other fault unchanged, everything else
// internal.error. The failure stays the cause.
errs::Error ConsumablesFault(const errs::Error& err);

}  // namespace kalvento::httpapi
