#pragma once

// The request id ties an answer to its log lines: it travels in X-Request-Id
// on requests and answers.

#include <string>
#include <string_view>

#include "internal/platform/httpx/handler.h"

namespace kalvento::agentkit::httpresponse {

inline constexpr std::string_view kRequestIDHeader = "X-Request-Id";

// Takes the request's X-Request-Id when it is 1 to 64 bytes of ASCII letters,
// digits, ".", "_" and "-"; otherwise mints a fresh id (the rejected value is
// dropped). Sets the id on the answer, replacing any value, and returns it.
std::string AdoptRequestID(httpx::ResponseWriter& w, const httpx::Request& r);
// The same without handing the id back, for the step that only sets it.
void SetRequestID(httpx::ResponseWriter& w, const httpx::Request& r);

// The answer's X-Request-Id; when it has none yet, mints one and sets it.
std::string EnsureRequestID(httpx::ResponseWriter& w);

}  // namespace kalvento::agentkit::httpresponse
