#pragma once

// The security headers every answer of both programs carries.

#include "internal/platform/httpx/handler.h"

namespace kalvento::agentkit::httpresponse {

// X-Content-Type-Options, Referrer-Policy, Cross-Origin-Resource-Policy and
// Permissions-Policy, each replacing any earlier value.
void BaseHeaders(httpx::ResponseWriter& w);

// The base headers, then X-Frame-Options DENY, a Content-Security-Policy that
// allows nothing (no framing either) and Cache-Control no-store, each
// replacing any earlier value; finally the request id (EnsureRequestID).
void APIHeaders(httpx::ResponseWriter& w);

}  // namespace kalvento::agentkit::httpresponse
