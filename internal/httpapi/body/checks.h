#pragma once

// The single steps of the body checks, shared by the guard and the decoder.

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/httpapi/body/policy.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::body {

// The fault with code and the single parameter "limit".
apperr::Error TooLargeFor(apperr::Code code, std::int64_t limit);

// Whether a request has a body: one is attached and its declared length is
// not 0 (an unknown length counts as a body).
bool HasBody(const httpx::Request& r);

// The first policy for the request's method and URL path, or nullptr.
const RawPolicy* RawPolicyFor(const std::vector<RawPolicy>& policies, const httpx::Request& r);

// Whether the Content-Type's media type is accepted by the list (entries
// trimmed and compared without regard to case; "image/*" accepts every
// image type). An unparsable or empty type is never accepted.
bool RawMediaTypeAllowed(std::string_view content_type, const std::vector<std::string>& list);

// Whether the Content-Type's media type is application/json, whatever its
// letter case and parameters.
bool DeclaredTypeIsJSON(std::string_view content_type);

// The JSON check: declared length, then the 1 MiB cap and InspectBody.
errs::Result<void> Check(httpx::Request& r);

// Replaces the (capped) body with a buffered one and looks at its first
// non-blank byte: none passes; a cap overrun is too large; another read
// failure passes; otherwise the body must be declared as JSON and start with
// "{".
errs::Result<void> InspectBody(httpx::Request& r);

// The check of a raw route: declared length against the policy's limit,
// then (unless deferred) the media type, then the cap.
errs::Result<void> CheckRaw(httpx::Request& r, const RawPolicy& policy);

}  // namespace kalvento::httpapi::body
