#pragma once

// Recognising requests that failed only because the client went away, so
// that they are logged as cancelled rather than as failures.

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::agentkit::httpresponse {

// Whether every leaf of err's chain is the cancellation of a context
// (ctx::kCanceled by identity; a passed deadline does not count). A list of
// causes counts only when it holds at least one and all of them count.
// Chains deeper than 64 levels do not count.
bool OnlyCancellation(const errs::Error& err, int depth = 0);

// When OnlyCancellation(err) holds, tells the httpx::CancellationNoter the
// writer names, if any, and returns true.
bool NoteCancellation(httpx::ResponseWriter& w, const errs::Error& err);

}  // namespace kalvento::agentkit::httpresponse
