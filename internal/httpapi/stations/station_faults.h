#pragma once

// The stations domain's refusals as the faults the station, room and order
// routes answer.

#include <optional>

#include "internal/domain/stations/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::httpapi {

// A fault unchanged; a stations validation error as the fault of its code
// with StationParams; a room or station error as the fault of its code
// alone; anything else unchanged (answered internal.error). The domain
// error stays the cause; its refused value is never sent.
errs::Error StationFault(const errs::Error& err);
// The registered field, the limit when above 0, min and max for
// validation.out_of_range; none when they break the parameter rules.
std::optional<apperr::Params> StationParams(const domain::stations::ValidationError& e);

}  // namespace kalvento::httpapi
