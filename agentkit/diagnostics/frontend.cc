/*
 * Answers the browser's failure reports by passing each request through a row of checks: method,
 * caller, body form, allowlist and details. The first check that fails sets the status and ends
 * the request, so a body is read only for an accepted caller. A report that passes all of them
 * goes to the web sink.
 */
#include "agentkit/diagnostics/frontend.h"

#include "agentkit/diagnostics/report.h"
#include "agentkit/diagnostics/scrub.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::agentkit::diagnostics {
namespace {

// The browser sends reports without credentials, so only the marker header,
// the exact content type and a same-origin request let one in.
bool AcceptedCaller(const httpx::Request& r) {
  // Both headers are compared as whole texts, so "application/json; charset=utf-8" is refused.
  if (r.header.Get("X-Kalvento-Diagnostic") != "1" ||
      r.header.Get("Content-Type") != "application/json") {
    return false;
  }
  if (r.header.Get("Sec-Fetch-Site") == "cross-site") return false;
  std::string origin = r.header.Get("Origin");
  // Requests without an Origin header are let through; when there is one, its host must equal the
  // host the request was sent to.
  if (origin.empty()) return true;
  errs::Result<urlx::URL> url = urlx::Parse(origin);
  return url && url->host == r.host;
}

std::optional<FrontendReport> ReadReport(httpx::Request& r) {
  std::string text;
  // Without a body the text stays empty and goes to the decoder like any other.
  if (r.body) {
    errs::Result<std::string> body = httpx::ReadAll(*r.body, kFrontendBodyLimit);
    if (!body) return std::nullopt;
    text = std::move(*body);
  }
  // Exactly the listed member names, at every depth: compared with case and
  // each at most once per object.
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.match = jsonx::MemberMatch::kExact;
  options.duplicates = jsonx::Duplicates::kRefuse;
  FrontendReport report;
  if (!jsonx::Decode(text, report, options)) return std::nullopt;
  return report;
}

}  // namespace

const jsonx::Fields<FrontendReport>& FrontendReport::JsonFields() {
  static const jsonx::Fields<FrontendReport> fields{
      jsonx::Field<&FrontendReport::source>("source"),
      jsonx::Field<&FrontendReport::category>("category"),
      jsonx::Field<&FrontendReport::details>("details"),
  };
  return fields;
}

void ServeFrontend(const Reporting& reporting, httpx::ResponseWriter& w, httpx::Request& r) {
  w.header().Set("Cache-Control", "no-store");
  w.header().Set("X-Content-Type-Options", "nosniff");
  if (r.method != "POST") {
    w.WriteHeader(405);
    return;
  }
  if (!AcceptedCaller(r)) {
    w.WriteHeader(403);
    return;
  }
  std::optional<FrontendReport> report = ReadReport(r);
  // The allowlist is asked with the web project, so back-end pairs such as "http" and
  // "internal-error" get 400 here.
  if (!report || !AllowedPlatform(reporting.projects.web, report->source, report->category) ||
      !ValidFrontendDetails(report->details)) {
    w.WriteHeader(400);
    return;
  }
  // EmitDetails returns nothing and swallows failures, so 204 means the report passed the checks,
  // not that a sink took it.
  EmitDetails(reporting.web_sink.get(), reporting.projects.web, report->source, report->category,
              report->details);
  w.WriteHeader(204);
}

}  // namespace kalvento::agentkit::diagnostics
