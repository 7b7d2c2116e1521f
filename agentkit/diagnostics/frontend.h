#pragma once

// POST /api/v1/diagnostics/frontend: failure reports of the web user
// interface, checked strictly and reported under the role's web project.
// Every answer is a bare status: 204 taken, 400 refused report, 403 refused
// caller, 405 wrong method.

#include <optional>
#include <string>

#include "agentkit/diagnostics/details.h"
#include "agentkit/diagnostics/reporting.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::agentkit::diagnostics {

inline constexpr std::string_view kFrontendPath = "/api/v1/diagnostics/frontend";
// Report bodies are read up to this many bytes.
inline constexpr std::size_t kFrontendBodyLimit = 65536;

// The body the web user interface sends.
struct FrontendReport {
  std::string source;
  std::string category;
  std::optional<Details> details;

  static const jsonx::Fields<FrontendReport>& JsonFields();
};

void ServeFrontend(const Reporting& reporting, httpx::ResponseWriter& w, httpx::Request& r);

}  // namespace kalvento::agentkit::diagnostics
