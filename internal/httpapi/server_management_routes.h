#pragma once

// The server administration console's routes over the partner data of the
// pharmacy the server serves: the partner's customer mail templates and the
// console's change feed. They answer only the server's own window, which
// hands its requests over in-process and so without a client address (a
// request that came over any network connection, loopback included, is
// refused), and only within a console session of the administrator.

#include <memory>
#include <string_view>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/server/sessionpolicy/store.h"
#include "internal/store/changefeed/feed.h"

namespace kalvento::serveradmin {
class Sessions;
}

namespace kalvento::httpapi {

class APIMux;

inline constexpr std::string_view kConsoleCookieName = "kalvento_server_administration";
// Every console route lives below it.
inline constexpr std::string_view kConsolePathPrefix = "/api/v1/server-management/";

// What the console's session check needs.
struct ServerConsole {
  // Without it no console route is mounted.
  std::shared_ptr<serveradmin::Sessions> sessions;
  // The idle window; fifteen minutes when absent.
  std::shared_ptr<sessionpolicy::SessionPolicy> policy;
};

// The console's access step: the local-only rule (authz.forbidden for a
// request with a client address), then the session of the one console
// cookie, checked within the policy's idle window. A background check
// (asked for, or a request with a non-blank X-Kalvento-Background header)
// does not move the session's idle mark. On a refusal it has answered.
bool AdmitConsole(const ServerConsole& console, httpx::ResponseWriter& w, const httpx::Request& r,
                  bool background);

struct ServerManagementRoutesDeps {
  ServerConsole console;
  std::shared_ptr<domain::customermail::ServerMailTemplates> mail_templates;  // optional
  std::shared_ptr<store::changefeed::ServerDataChanges> changes;              // optional
};

// GET /api/v1/server-management/mail-templates (the session renewed) and
// GET /api/v1/server-management/data-changes (the session kept); nothing
// without console sessions.
void RegisterServerManagementRoutes(APIMux& mux, const ServerManagementRoutesDeps& deps);

}  // namespace kalvento::httpapi
