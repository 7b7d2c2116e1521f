#pragma once

// The database-unavailable page over this server's PostgreSQL backend: its
// errors join the fault codes an operator can mend.

#include <optional>
#include <string>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::app::server {

// The German explanation for a database failure the operator can mend, or
// none for any other error.
std::optional<std::string> NativeServerDatabaseExplanation(const errs::Error& err);

// The page's handler for such a failure, or none: GET "/" answers the page,
// everything else 503 "Server database unavailable"; every answer carries
// the no-store, content-security-policy and nosniff headers.
std::optional<httpx::Handler> NativeServerDatabaseUnavailable(const errs::Error& err);

// The answer of a request gate that no longer serves: internal.unavailable
// (503).
void AnswerNativeServerUnavailable(httpx::ResponseWriter& w);

}  // namespace kalvento::app::server
