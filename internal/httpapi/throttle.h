#pragma once

// What the throttled routes (sign-in, password, staff check-in) share: the
// Retry-After of a refusal and how an attempt's outcome counts.

#include "internal/auth/throttle.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi {

// Sets Retry-After to the whole seconds of the fault's "retryAfterSeconds"
// when it carries a non-negative one; otherwise sets nothing.
void WriteRetryAfter(httpx::ResponseWriter& w, const errs::Error& err);

// Counts the attempt as failed when err is a fault the caller is to blame
// for (a status below 500); releases it when the failure was the system's.
void SettleFailure(const auth::Reservation& reservation, const errs::Error& err);

}  // namespace kalvento::httpapi
