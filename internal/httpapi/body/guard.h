#pragma once

// The body guard of the API: every request body is checked before any
// handler reads it.

#include <vector>

#include "internal/httpapi/body/policy.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::body {

// For each request, the first policy whose method and path equal the
// request's is applied (CheckRaw); a request without one gets the JSON check
// (Check). A refusal goes to refuse and the next handler is not called;
// otherwise the next handler runs with the (possibly wrapped) body.
httpx::Middleware Guard(std::vector<RawPolicy> policies, Refuse refuse);

// The media type check a raw route leaves to its handler until the caller is
// authenticated: a present body whose media type the policy does not accept
// gives request.unsupported_media_type without parameters.
errs::Result<void> RawMediaType(const httpx::Request& r, const RawPolicy& policy);

}  // namespace kalvento::httpapi::body
