// The console's door to the idle timeout of sessions: the server's own
// value, always editable here.

#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/console/record.h"

namespace kalvento::httpapi::console {
namespace {

void SessionPolicyRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  if (!ManagementLoaded(record, w, r)) return;
  NoteAdministrator(w);
  auth::ServeSessionPolicy(w, r, record.policy.get(), auth::kPolicySourceServer,
                           /*editable=*/true);
}

}  // namespace

void RegisterPolicyRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/session-policy", Route(record, SessionPolicyRoute));
  mux.Handle("PUT /api/v1/server-management/session-policy", Route(record, SessionPolicyRoute));
}

}  // namespace kalvento::httpapi::console
