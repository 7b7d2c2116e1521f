/*
 * Decides what may be reported and under which platform, and maps the report records to JSON. The
 * allowlist first sorts a project into back end or web, then tests source and category against the
 * sets of that side. The JSON mappings serve both directions: the browser's report is decoded
 * through them and the digest of a report is written through them.
 */
#include "agentkit/diagnostics/details.h"

#include <algorithm>

namespace kalvento::agentkit::diagnostics {
namespace {

bool OneOf(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool BackendProject(std::string_view p) {
  return OneOf(p, {kServerBackend, kDesktopBackend, kPortalBackend});
}

bool WebProject(std::string_view p) { return OneOf(p, {kServerWeb, kDesktopWeb, kPortalWeb}); }

// The error class names of the browser that may serve as categories.
bool ScriptErrorClass(std::string_view c) {
  return OneOf(c, {"Error", "TypeError", "RangeError", "ReferenceError", "SyntaxError", "URIError",
                   "EvalError", "AggregateError", "Unknown"});
}

}  // namespace

// Roles are compared exactly and with case, so "Server" yields none.
std::optional<Projects> ProjectsOf(std::string_view role) {
  if (role == "server") return Projects{std::string(kServerBackend), std::string(kServerWeb)};
  if (role == "desktop") return Projects{std::string(kDesktopBackend), std::string(kDesktopWeb)};
  if (role == "portal") return Projects{std::string(kPortalBackend), std::string(kPortalWeb)};
  return std::nullopt;
}

bool KnownProject(std::string_view project) {
  return BackendProject(project) || WebProject(project);
}

const jsonx::Fields<Frame>& Frame::JsonFields() {
  // Built once, on the first call, and shared by later ones. Renaming a member here changes both
  // the body accepted from the browser and the digest of otherwise equal reports.
  static const jsonx::Fields<Frame> fields{
      jsonx::Field<&Frame::function>("function", jsonx::kOmitEmpty),
      jsonx::Field<&Frame::filename>("filename", jsonx::kOmitEmpty),
      jsonx::Field<&Frame::lineno>("lineno", jsonx::kOmitEmpty),
      jsonx::Field<&Frame::colno>("colno", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<Exception>& Exception::JsonFields() {
  // Type and value carry no omit option, unlike the frames.
  static const jsonx::Fields<Exception> fields{
      jsonx::Field<&Exception::type>("type"),
      jsonx::Field<&Exception::value>("value"),
      jsonx::Field<&Exception::frames>("frames", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<Details>& Details::JsonFields() {
  static const jsonx::Fields<Details> fields{
      jsonx::Field<&Details::message>("message", jsonx::kOmitEmpty),
      jsonx::Field<&Details::exceptions>("exceptions", jsonx::kOmitEmpty),
      jsonx::Field<&Details::code>("code", jsonx::kOmitEmpty),
      jsonx::Field<&Details::status>("status", jsonx::kOmitEmpty),
  };
  return fields;
}

// The result views a constant with static lifetime, so callers may keep it. For "server-backend",
// source "http" with "panic-after-response" gives "native", while source "backend" with that same
// category gives none.
std::optional<std::string_view> AllowedPlatform(std::string_view project, std::string_view source,
                                                std::string_view category) {
  if (BackendProject(project)) {
    if (source == "http" &&
        OneOf(category, {"panic-before-response", "panic-after-response", "internal-error"})) {
      return kBackendPlatform;
    }
    if (source == "backend" && category == "internal-error") return kBackendPlatform;
    return std::nullopt;
  }
  // Source and category are tested independently here, so each of the three sources may come with
  // each listed class. "server-web", "vue" and "TypeError" give "javascript"; a class outside the
  // list gives none.
  if (WebProject(project) && OneOf(source, {"vue", "error", "unhandledrejection"}) &&
      ScriptErrorClass(category)) {
    return kWebPlatform;
  }
  return std::nullopt;
}

}  // namespace kalvento::agentkit::diagnostics
