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

namespace kalvento::app::installation {

// The database backend's own errors that mean the same as a fault code;
// the backend is chosen above this layer, so its caller names them.
struct DatabaseBackendErrors {
  // The setup login may not do what the server needs.
  const errs::Error* setup_login = nullptr;
  // The database is reachable but not prepared for this server.
  const errs::Error* runtime_contract = nullptr;
};

// The German explanation for a database failure the operator can mend, or
// none for any other error.
std::optional<std::string> NativeServerDatabaseExplanation(const errs::Error& err,
                                                           const DatabaseBackendErrors& backend);

// The whole page around an explanation, which is HTML-escaped; it loads
// nothing else (inline styles only).
std::string NativeServerDatabaseUnavailablePage(std::string_view explanation);

// The page's handler: GET "/" answers the page, everything else 503
// "Server database unavailable"; every answer carries the no-store,
// content-security-policy and nosniff headers.
httpx::Handler NativeServerDatabaseUnavailablePageHandler(std::string_view explanation);

}  // namespace kalvento::app::installation
