/*
 * Turns the session carried in the request context into the pharmacy a route may work on, or into
 * a refusal. The optional-returning gates write the error response themselves, so on nullopt the
 * caller must return without writing, while on success the response is still untouched. The admin
 * and member gates first settle the tenant and then ask authz::Require for a capability on it.
 * They read what the session steps put into the context, so those must have run before.
 */
#include "internal/httpapi/chain/tenant_scope.h"

#include <utility>

#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/authz/policy.h"

namespace kalvento::httpapi::chain {

std::optional<tenant::ID> SettingsTenant(httpx::ResponseWriter& w, const httpx::Request& r) {
  // Read where the request carries it: these checks run on every request of
  // their routes, and a copy of the session copies its texts.
  const kalvento::auth::Session* session = SessionIn(r.context);
  if (session == nullptr) {
    response::Error(w, AuthRequired());
    return std::nullopt;
  }
  // Tested before the tenant itself: a platform session with an empty tenant would otherwise be
  // answered authz.forbidden below.
  if (session->scope == authz::Scope::kPlatform || session->tenant.IsPlatform()) {
    response::Error(w, apperr::New("authz.platform_admin_has_no_tenant_data"));
    return std::nullopt;
  }
  const tenant::ID& id = session->tenant;
  // A session with scope kUnset ends here even if its tenant is valid, such as apo-1.
  if (session->scope != authz::Scope::kTenant || id.IsZero() || !id.Validate().has_value()) {
    response::Error(w, apperr::New("authz.forbidden"));
    return std::nullopt;
  }
  return id;
}

namespace {

std::optional<tenant::ID> TenantWith(httpx::ResponseWriter& w, const httpx::Request& r,
                                     authz::Capability capability) {
  std::optional<tenant::ID> tenant = SettingsTenant(w, r);
  if (!tenant) return std::nullopt;
  // SettingsTenant answers a tenant only for a carried session.
  const kalvento::auth::Session& session = *SessionIn(r.context);
  // PrincipalFrom gives a tenant-scoped principal even for a platform session, so this check
  // cannot replace the scope tests in SettingsTenant.
  if (errs::Result<void> allowed =
          authz::Require(PrincipalFrom(r.context, session), capability, *tenant);
      !allowed) {
    response::Error(w, allowed.error());
    return std::nullopt;
  }
  return tenant;
}

}  // namespace

// A pharmacist's session passes the tenant step but is refused by the capability with
// authz.tenant_admin_required.
std::optional<tenant::ID> SettingsAdminTenant(httpx::ResponseWriter& w, const httpx::Request& r) {
  return TenantWith(w, r, authz::Capability::kAdministerPharmacy);
}

std::optional<tenant::ID> SettingsMemberTenant(httpx::ResponseWriter& w, const httpx::Request& r) {
  return TenantWith(w, r, authz::Capability::kWritePharmacyData);
}

// Applies the same tests in the same order as SettingsTenant but returns the fault and writes
// nothing, leaving the answer to the caller.
errs::Result<tenant::ID> OrderTenantOf(const httpx::Request& r) {
  const kalvento::auth::Session* session = SessionIn(r.context);
  if (session == nullptr) return errs::Fail(apperr::New("auth.required"));
  if (session->scope == authz::Scope::kPlatform || session->tenant.IsPlatform()) {
    return errs::Fail(apperr::New("authz.platform_admin_has_no_tenant_data"));
  }
  if (session->scope != authz::Scope::kTenant || session->tenant.IsZero() ||
      !session->tenant.Validate()) {
    return errs::Fail(apperr::New("authz.forbidden"));
  }
  return session->tenant;
}

std::optional<tenant::ID> OrderTenant(httpx::ResponseWriter& w, const httpx::Request& r) {
  errs::Result<tenant::ID> tenant = OrderTenantOf(r);
  if (!tenant) {
    response::Error(w, tenant.error());
    return std::nullopt;
  }
  return std::move(*tenant);
}

std::optional<tenant::ID> StationAdminTenant(httpx::ResponseWriter& w, const httpx::Request& r) {
  std::optional<tenant::ID> tenant = StationTenant(w, r);
  if (!tenant) return std::nullopt;
  // StationTenant answers a tenant only for a carried session.
  const kalvento::auth::Session& session = *SessionIn(r.context);
  // Checked against the tenant just answered, so the capability is asked for the session's own
  // pharmacy.
  if (errs::Result<void> allowed = authz::Require(PrincipalFrom(r.context, session),
                                                  authz::Capability::kManageStations, *tenant);
      !allowed) {
    response::Error(w, allowed.error());
    return std::nullopt;
  }
  return tenant;
}

// Only writes the answer; the calling handler still has to return.
void StationUnavailable(httpx::ResponseWriter& w) {
  response::Error(w, apperr::New("internal.unavailable"));
}

}  // namespace kalvento::httpapi::chain
