#include "internal/httpapi/chain/activity.h"

#include <typeinfo>
#include <utility>

#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/chain/session.h"
#include "internal/platform/httpx/path.h"

namespace kalvento::httpapi::chain {

void NoteRequestActivity(httpx::ResponseWriter& w, const RequestActivity& activity) {
  if (auto* noter = NoterOf<ActivityNoter>(w)) noter->NoteActivity(activity);
}

RequestActivity ActivityOf(authz::Role role, const std::string& device_id,
                           const kalvento::auth::Session& session) {
  return RequestActivity{.user_id = session.subject,
                         .role = authz::String(role),
                         .device_id = device_id,
                         .tenant = session.tenant};
}

httpx::Middleware NoteActivity(std::string device_id) {
  return [device_id = std::move(device_id)](httpx::Handler next) -> httpx::Handler {
    return [device_id, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      RequestActivity activity;
      activity.device_id = device_id;
      if (const kalvento::auth::Session* session = SessionIn(r.context)) {
        activity = ActivityOf(PrincipalFrom(r.context, *session).role, device_id, *session);
      }
      NoteRequestActivity(w, activity);
      next(w, r);
    };
  };
}

std::string RegisteredActivityRoute(const httpx::ServeMux& outer, const httpx::ServeMux& api,
                                    const httpx::Request& r) {
  if (r.method == "CONNECT") return "";
  const httpx::ServeMux::Route route = outer.Lookup(r);
  if (route.pattern == kAPIMountPoint) return std::string(api.Lookup(r).pattern);
  return std::string(route.pattern);
}

void NoteFoundRoute(httpx::ResponseWriter& w, const httpx::Request& r,
                    const httpx::ServeMux::Route& route) {
  if (r.method == "CONNECT") return;
  // An unmatched request's answer holds its own text, which ends with it.
  if (auto* noter = NoterOf<RouteNoter>(w))
    noter->NoteRoute(route.pattern, route.answer == nullptr);
}

namespace {

// Whether the outer router would serve the request at the API mount point
// as it is: a path under it that escaping leaves alone (only unreserved
// bytes and "/", no escaped form of its own) and that cleaning leaves alone
// (no empty, "." or ".." segment). Anything else, and CONNECT, takes the
// router's own way, with its redirects.
bool GoesStraightToAPI(const httpx::Request& r) {
  const std::string& path = r.url.path;
  if (!path.starts_with(kAPIMountPoint) || !r.url.raw_path.empty() || r.method == "CONNECT") {
    return false;
  }
  for (const char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (!plain) return false;
  }
  return httpx::IsCleanPath(path);
}

}  // namespace

httpx::Handler ServeNotingRoute(std::shared_ptr<const httpx::ServeMux> outer, httpx::Handler api) {
  return [outer = std::move(outer), api = std::move(api)](httpx::ResponseWriter& w,
                                                          httpx::Request& r) {
    // Answered 400 without a route; the request log looks it up if asked.
    if (r.target == "*") return outer->ServeHTTP(w, r);
    // The outer router's lookup would find the mount point with no values;
    // the API router notes the route.
    if (GoesStraightToAPI(r)) {
      r.pattern.assign(kAPIMountPoint);
      r.path_values.clear();
      return api(w, r);
    }
    httpx::ServeMux::Route route = outer->Lookup(r);
    if (route.pattern != kAPIMountPoint) NoteFoundRoute(w, r, route);
    httpx::ServeMux::ServeRoute(w, r, std::move(route));
  };
}

httpx::Middleware NoteRegisteredActivityRoute(std::shared_ptr<const httpx::ServeMux> outer,
                                              std::shared_ptr<const httpx::ServeMux> api) {
  return [outer = std::move(outer), api = std::move(api)](httpx::Handler next) -> httpx::Handler {
    return [outer, api, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      // The recorder's class is final: its exact type is all there is to check.
      if (typeid(w) == typeid(StatusRecorder))
        static_cast<StatusRecorder&>(w).ExpectRoute(*outer, *api, r);
      next(w, r);
    };
  };
}

httpx::Middleware NoteTenant() {
  return [](httpx::Handler next) -> httpx::Handler {
    return [next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      if (const kalvento::auth::Session* session = SessionIn(r.context);
          session != nullptr && !session->tenant.IsZero()) {
        if (auto* noter = NoterOf<TenantNoter>(w)) noter->NoteTenant(session->tenant);
      }
      next(w, r);
    };
  };
}

}  // namespace kalvento::httpapi::chain
