/*
 * Routes what the window asks in a fixed order: refused protocol paths first, then the local
 * handlers that claim the request, then the server for paths under /api, and last the web bundle.
 * The status probe and the actor resolver work beside that route and ask the server themselves,
 * both turning an ended session into auth.required. The returned handlers hold their state through
 * shared pointers, so copies of one handler share it.
 */
#include "app/networkclient/desktop_handler.h"

#include <array>

#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/path.h"

namespace kalvento::app::networkclient {

namespace {

// Written without a trailing slash, because RefusedDesktopPath checks the boundary itself. The
// workstation's own print flow posts to the last path through Client::Exchange, which does not
// pass this list.
constexpr std::array<std::string_view, 4> kRefusedPrefixes = {
    "/api/v1/network/hardware", "/api/v1/auth/device-session", "/api/v1/scan/captures",
    "/api/v1/print/local"};

}  // namespace

bool RefusedDesktopPath(std::string_view decoded_path) {
  const std::string cleaned = httpx::CleanPath(decoded_path);
  for (std::string_view prefix : kRefusedPrefixes) {
    if (!cleaned.starts_with(prefix)) continue;
    // The prefix must end at a path segment: "/api/v1/print/local" has 19 characters, so
    // "/api/v1/print/local/x" is refused for the slash at index 19, while "/api/v1/print/locale"
    // passes.
    if (cleaned.size() == prefix.size() || cleaned[prefix.size()] == '/') return true;
  }
  return false;
}

httpx::Handler DeviceStatusProbe(std::shared_ptr<const Client> client,
                                 std::chrono::nanoseconds limit) {
  auto busy = std::make_shared<std::atomic<bool>>(false);
  return [client = std::move(client), limit, busy](httpx::ResponseWriter& w, httpx::Request& r) {
    w.header().Set("Cache-Control", "no-store");
    if (!httpapi::response::Allow(w, r, {"GET"})) return;
    if (!r.url.raw_query.empty() || r.url.force_query) {
      return httpapi::response::Error(w, apperr::New("request.invalid_parameter"));
    }
    // exchange returns the earlier value: the first request sees false and goes on, an overlapping
    // one sees true and is answered at once instead of waiting. It returns before Free exists, so
    // it cannot clear the flag of the running check.
    if (busy->exchange(true)) {
      return httpapi::response::Error(w, apperr::New("internal.unavailable"));
    }
    struct Free {
      std::atomic<bool>& flag;
      ~Free() { flag.store(false); }
    } free{*busy};
    if (client == nullptr || client->SessionCookie().empty()) {
      return httpapi::response::Error(
          w, client == nullptr ? ServerRequired() : apperr::New("auth.required"));
    }
    auto [c, cancel] = ctx::WithTimeout(r.context, limit);
    errs::Result<Reply> reply = client->Exchange(c, "GET", kDeviceSessionPath);
    cancel();
    if (!reply) return httpapi::response::Error(w, apperr::New("internal.unavailable"));
    if (reply->status == 200) {
      w.WriteHeader(204);
      return;
    }
    // Only a 401 says that the session ended; a 500, for example, becomes internal.unavailable, so
    // a server fault does not look like a logout.
    httpapi::response::Error(w, reply->status == 401 ? apperr::New("auth.required")
                                                     : apperr::New("internal.unavailable"));
  };
}

httpapi::local::LocalDeviceAuthority LocalActorResolver(std::shared_ptr<const Client> client) {
  return [client = std::move(client)](
             const ctx::Context& c) -> errs::Result<httpapi::local::LocalActor> {
    if (client == nullptr) return errs::Fail(ServerRequired());
    errs::Result<httpapi::local::LocalActor> actor = client->VerifyLocalActor(c);
    // Other errors, such as a failed connection, pass through unchanged.
    if (!actor && errs::Is(actor.error(), kErrLocalSessionEnded)) {
      return errs::Fail(apperr::New("auth.required"));
    }
    return actor;
  };
}

httpx::Handler NetworkDesktopHandler(DesktopHandlerParts parts) {
  auto shared = std::make_shared<const DesktopHandlerParts>(std::move(parts));
  return [shared](httpx::ResponseWriter& w, httpx::Request& r) {
    const DesktopHandlerParts& p = *shared;
    if (RefusedDesktopPath(r.url.path)) {
      return httpapi::response::Error(w, apperr::New("authz.forbidden"));
    }
    // The local handlers come before the /api branch, which would otherwise forward their /api
    // paths to the server.
    if (p.status && p.status->Handles(r)) return p.status->ServeHTTP(w, r);
    if (p.devices && p.devices->Handles(r)) return p.devices->ServeHTTP(w, r);
    if (p.weighing && p.weighing->Handles(r)) return p.weighing->ServeHTTP(w, r);
    if (p.print && p.print->Handles(r)) return p.print->ServeHTTP(w, r);
    const std::string cleaned = httpx::CleanPath(r.url.path);
    // "/apix" matches neither test and falls through to the bundle.
    if (cleaned == "/api" || cleaned.starts_with("/api/")) {
      if (p.client == nullptr) return httpapi::response::Error(w, ServerRequired());
      return p.client->Forward(w, r);
    }
    if (p.bundle) return p.bundle(w, r);
    httpapi::response::Error(w, apperr::New("resource.not_found"));
  };
}

}  // namespace kalvento::app::networkclient
