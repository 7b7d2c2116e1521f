#pragma once

// Request activity: who made a request and which route served it, noted on
// the request log's writer while the chain runs.

#include <memory>
#include <string>
#include <string_view>

#include "internal/httpapi/chain/notes.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/authz/principal.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/mux.h"

namespace kalvento::httpapi::chain {

// The activity of a verified session acting in the given role.
RequestActivity ActivityOf(authz::Role role, const std::string& device_id,
                           const kalvento::auth::Session& session);

// The activity step: notes the session's user, role and pharmacy, and the
// device identifier, on the writer.
httpx::Middleware NoteActivity(std::string device_id);

// Where the outer router mounts the API router.
inline constexpr std::string_view kAPIMountPoint = "/api/v1/";

// The route pattern of a request: the outer router's pattern, or under the
// API router's mount point "/api/v1/" the API router's own ("" when none).
std::string RegisteredActivityRoute(const httpx::ServeMux& outer, const httpx::ServeMux& api,
                                    const httpx::Request& r);
// Notes on the request log's writer the route a router found for the
// request; nothing for CONNECT, whose route is "".
void NoteFoundRoute(httpx::ResponseWriter& w, const httpx::Request& r,
                    const httpx::ServeMux::Route& route);
// The outer router as the chain's last handler: it looks the route up once,
// notes it (leaving routes under the API mount point to the API router) and
// serves it. `api` is what the outer router serves at the API mount point,
// and no pattern of the outer router lies below it: a clean path under the
// mount point goes straight to it, as the outer router would send it.
httpx::Handler ServeNotingRoute(std::shared_ptr<const httpx::ServeMux> outer, httpx::Handler api);
// The activity-route step; the routers must outlive the handler.
httpx::Middleware NoteRegisteredActivityRoute(std::shared_ptr<const httpx::ServeMux> outer,
                                              std::shared_ptr<const httpx::ServeMux> api);

// The tenant step: notes the session's pharmacy for the fault list.
httpx::Middleware NoteTenant();

}  // namespace kalvento::httpapi::chain
