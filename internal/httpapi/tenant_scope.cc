#include "internal/httpapi/tenant_scope.h"

#include "internal/apperr/apperr.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/route_faults.h"
#include "internal/httpapi/session.h"

namespace kalvento::httpapi {

std::optional<tenant::ID> SettingsTenant(httpx::ResponseWriter& w, const httpx::Request& r) {
  const std::optional<auth::Session> session = SessionFrom(r.context);
  if (!session) {
    response::Error(w, AuthRequired());
    return std::nullopt;
  }
  if (session->scope == authz::Scope::kPlatform || session->tenant.IsPlatform()) {
    response::Error(w, apperr::New("authz.platform_admin_has_no_tenant_data"));
    return std::nullopt;
  }
  const tenant::ID& id = session->tenant;
  if (session->scope != authz::Scope::kTenant || id.IsZero() || !id.Validate().has_value()) {
    response::Error(w, apperr::New("authz.forbidden"));
    return std::nullopt;
  }
  return id;
}

}  // namespace kalvento::httpapi
