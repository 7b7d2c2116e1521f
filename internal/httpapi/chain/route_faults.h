#pragma once

// The two refusals every route family starts with.

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/safe_params.h"

namespace kalvento::httpapi::chain {

using apperr::SafeParams;

// A service the route needs is not configured.
inline errs::Error Unavailable() { return apperr::New("internal.unavailable"); }
// The request carries no session.
inline errs::Error AuthRequired() { return apperr::New("auth.required"); }

}  // namespace kalvento::httpapi::chain
