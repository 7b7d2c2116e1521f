#pragma once

// A product-type failure as the fault its caller answers: the service's
// codes in the producttype family, a document's failures beside them.

#include "internal/domain/products/error.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::products {

// A product-type failure as its fault: the service's codes in the
// producttype family (an "already released" refusal with the blocking
// documentNumber), a refused application route as validation.malformed on
// applicationRoute, any other error unchanged.
errs::Error ProductTypeFault(const errs::Error& err);

// A document failure as its fault: an unverifiable release
// producttype.release_unverifiable, a missing letterhead or an unknown
// document internal.not_implemented (both keeping the error as cause),
// anything else through ProductTypeFault.
errs::Error ProductTypeDocumentFault(const errs::Error& err);

// producttype.already_released, with the blocking documentNumber when the
// refusal names one.
errs::Error ProductTypeReleasedFault(const Error& err);

}  // namespace kalvento::domain::products
