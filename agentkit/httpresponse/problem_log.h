#pragma once

// The log lines of refused and failed requests, written to the process's
// default logger.

#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::agentkit::httpresponse {

// One line for a refused or failed request, with requestId, code and status:
// info "response: request canceled" when the error is only a cancellation;
// below 500 "response: request refused" (info with the cause's text as
// error, debug without a cause); from 500 on, error "response: request
// failed" with the whole error.
void LogProblem(httpx::ResponseWriter& w, std::string_view code, int status, const errs::Error& err,
                const errs::Error& cause);

// One line for an error that carries no fault: info "response: request
// canceled" for a cancellation, else error "response: unhandled error" with
// the error.
void LogInternal(httpx::ResponseWriter& w, std::string_view code, const errs::Error& err);

}  // namespace kalvento::agentkit::httpresponse
