#include <cstdint>
#include <string>

#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/server/sessionpolicy/sessionpolicy.h"

namespace kalvento::httpapi::auth {
namespace {

struct PolicyWrite {
  std::int64_t idle_timeout_seconds = 0;
  static const jsonx::Fields<PolicyWrite>& JsonFields() {
    static const jsonx::Fields<PolicyWrite> f{
        jsonx::Field<&PolicyWrite::idle_timeout_seconds>("idleTimeoutSeconds")};
    return f;
  }
};

struct PolicyView {
  std::int64_t idle_timeout_seconds = 0;
  std::string source;
  bool editable = false;
  static const jsonx::Fields<PolicyView>& JsonFields() {
    static const jsonx::Fields<PolicyView> f{
        jsonx::Field<&PolicyView::idle_timeout_seconds>("idleTimeoutSeconds"),
        jsonx::Field<&PolicyView::source>("source"),
        jsonx::Field<&PolicyView::editable>("editable"),
    };
    return f;
  }
};

}  // namespace

void ServeSessionPolicy(httpx::ResponseWriter& w, httpx::Request& r,
                        sessionpolicy::SessionPolicy* policy, std::string_view source,
                        bool editable) {
  if (policy == nullptr) return response::Error(w, apperr::New("internal.unavailable"));
  if (r.method == "PUT") {
    PolicyWrite write;
    if (!response::DecodeJSON(w, r, write)) return;
    if (errs::Result<void> valid = sessionpolicy::Validate(write.idle_timeout_seconds); !valid) {
      return response::Error(w, valid.error());
    }
    if (errs::Result<void> saved = policy->Save(r.context, write.idle_timeout_seconds); !saved) {
      return response::Error(w, saved.error());
    }
  }
  // A write is answered with the value as read back.
  errs::Result<std::int64_t> seconds = policy->Load(r.context);
  if (!seconds) return response::Error(w, seconds.error());
  response::JSON(w, 200, PolicyView{*seconds, std::string(source), editable});
}

void RegisterSessionPolicyRoutes(chain::APIMux& mux, const AuthDeps& options) {
  // A workstation of this program or a server: the value is the server's.
  const bool local = !options.setup_server && options.activity_device_id.empty();
  std::shared_ptr<sessionpolicy::SessionPolicy> policy =
      options.sessions ? options.sessions->policy : nullptr;
  httpx::Handler handle = [local, policy](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
    if (!session) return response::Error(w, apperr::New("auth.required"));
    const bool editable = local && session->role == authz::Role::kAdmin;
    // Refused before the body is read.
    if (r.method == "PUT" && !editable) return response::Error(w, apperr::New("authz.forbidden"));
    ServeSessionPolicy(w, r, policy.get(), local ? kPolicySourceLocal : kPolicySourceServer,
                       editable);
  };
  mux.Handle("GET /api/v1/session-policy", handle);
  mux.Handle("PUT /api/v1/session-policy", handle);
}

}  // namespace kalvento::httpapi::auth
