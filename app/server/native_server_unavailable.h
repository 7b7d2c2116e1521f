#pragma once

// When an installed server starts and its database cannot be used in a way
// the operator can mend, the window shows a small German page that says
// what to check, instead of closing on a bare error. Every other failure
// ends the start.

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::app::server {

// The German explanation for a database failure the operator can mend, or
// none for any other error.
std::optional<std::string> NativeServerDatabaseExplanation(const errs::Error& err);

// The whole page around an explanation, which is HTML-escaped; it loads
// nothing else (inline styles only).
std::string NativeServerDatabaseUnavailablePage(std::string_view explanation);

// The page's handler for such a failure, or none: GET "/" answers the page,
// everything else 503 "Server database unavailable"; every answer carries
// the no-store, content-security-policy and nosniff headers.
std::optional<httpx::Handler> NativeServerDatabaseUnavailable(const errs::Error& err);

// The answer of a request gate that no longer serves: internal.unavailable
// (503).
void AnswerNativeServerUnavailable(httpx::ResponseWriter& w);

}  // namespace kalvento::app::server
