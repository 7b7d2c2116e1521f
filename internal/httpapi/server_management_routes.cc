/*
 * Serves the console's two GET routes, each of which passes one admission step before its query or
 * its data source is looked at. AdmitConsole first refuses a request that carries a client address
 * and then has the session checked, so a refused caller learns nothing about parameters or absent
 * services. A step that fails has already written its answer, and the handler just returns. The
 * handlers hold a copy of the deps, whose shared pointers keep the services alive as long as the
 * routes.
 */
#include "internal/httpapi/server_management_routes.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "internal/httpapi/notes.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/router.h"
#include "internal/httpapi/settings_routes.h"
#include "internal/httpapi/system_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/activity.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/server/serveradmin/sessions.h"
#include "internal/services/server/sessionpolicy/sessionpolicy.h"

namespace kalvento::httpapi {
namespace {

constexpr std::chrono::seconds kDefaultConsoleIdle{900};

// The token of the one console cookie; two or more count as none.
std::string ConsoleToken(const httpx::Request& r) {
  std::string token;
  int found = 0;
  for (auto& [name, value] : r.Cookies()) {
    if (name != kConsoleCookieName) continue;
    ++found;
    // Keeps the last match, which counts only when it is the sole one: with two cookies found is 2
    // and the session check gets an empty token.
    token = value;
  }
  return found == 1 ? token : std::string();
}

// The policy's idle window; a stored value outside its bounds is a fault of
// the server, not of the request.
errs::Result<std::chrono::nanoseconds> IdleWindow(const ServerConsole& console,
                                                  const ctx::Context& c) {
  if (console.policy == nullptr) return kDefaultConsoleIdle;
  KV_ASSIGN_OR_RETURN(const std::int64_t seconds, console.policy->Load(c));
  if (!sessionpolicy::Validate(seconds)) return errs::Fail(apperr::Internal());
  return std::chrono::seconds(seconds);
}

errs::Result<void> RequireConsoleSession(const ServerConsole& console, const httpx::Request& r,
                                         bool background) {
  // AdmitConsole can be called from elsewhere with a console that has no sessions, so the pointer
  // is checked here as well as at registration.
  if (console.sessions == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  // Either the route or the header is enough. The header can make a foreground request a
  // background one, but no header turns a background route into a foreground one.
  const bool kept =
      background || !textfold::TrimSpace(r.header.Get("X-Kalvento-Background")).empty();
  KV_ASSIGN_OR_RETURN(const std::chrono::nanoseconds idle, IdleWindow(console, r.context));
  return console.sessions->RequireWithTimeout(
      ConsoleToken(r), kept ? auth::ActivityKind::kBackground : auth::ActivityKind::kForeground,
      idle);
}

// Every authenticated console request is the administrator's.
void NoteAdministrator(httpx::ResponseWriter& w) {
  NoteRequestActivity(
      w,
      RequestActivity{.user_id = "admin", .role = "server_admin", .device_id = "", .tenant = {}});
}

}  // namespace

bool AdmitConsole(const ServerConsole& console, httpx::ResponseWriter& w, const httpx::Request& r,
                  bool background) {
  // Comes before the session check, so a valid cookie makes no difference over the network and the
  // session's idle mark stays where it was.
  if (!r.remote_addr.empty()) {
    response::Error(w, apperr::New("authz.forbidden"));
    return false;
  }
  if (errs::Result<void> session = RequireConsoleSession(console, r, background); !session) {
    response::Error(w, session.error());
    return false;
  }
  return true;
}

void RegisterServerManagementRoutes(APIMux& mux, const ServerManagementRoutesDeps& deps) {
  if (deps.console.sessions == nullptr) return;
  mux.Handle("GET /api/v1/server-management/mail-templates",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) {
               if (!AdmitConsole(deps.console, w, r, false)) return;
               const std::optional<std::string_view> kind = MailTemplateKind(w, r);
               if (!kind) return;
               if (deps.mail_templates == nullptr) {
                 return response::Error(w, apperr::New("internal.unavailable"));
               }
               // Noted only once the kind is valid and a source is present; the feed below notes
               // the administrator before it reads the cursor.
               NoteAdministrator(w);
               WriteMailTemplates(w, deps.mail_templates->MailTemplates(r.context, *kind));
             });
  mux.Handle("GET /api/v1/server-management/data-changes",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) {
               if (!AdmitConsole(deps.console, w, r, true)) return;
               NoteAdministrator(w);
               const std::optional<std::string> cursor = ChangeCursor(w, r);
               if (!cursor) return;
               if (deps.changes == nullptr) {
                 return response::Error(w, apperr::New("internal.unavailable"));
               }
               WriteDataChanges(w, deps.changes->Read(r.context, *cursor));
             });
}

}  // namespace kalvento::httpapi
