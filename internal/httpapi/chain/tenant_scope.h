#pragma once

// The pharmacy a request works on behalf of, for the families whose data
// belongs to one pharmacy and that no platform administrator may read.

#include <optional>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::chain {

// The pharmacy of a pharmacy-scope session with a valid pharmacy. Answers
// the refusal itself and gives nothing: no session auth.required, a
// platform-scope session or the platform tenant
// authz.platform_admin_has_no_tenant_data, any other session
// authz.forbidden.
std::optional<tenant::ID> SettingsTenant(httpx::ResponseWriter& w, const httpx::Request& r);

// SettingsTenant held to an administrator of that pharmacy; the denial
// (authz.tenant_admin_required for one of its pharmacists) is answered
// unchanged.
std::optional<tenant::ID> SettingsAdminTenant(httpx::ResponseWriter& w, const httpx::Request& r);

// SettingsTenant held to a member of that pharmacy.
std::optional<tenant::ID> SettingsMemberTenant(httpx::ResponseWriter& w, const httpx::Request& r);

// The pharmacy of the request's session, or the refusal: auth.required
// without a session, authz.platform_admin_has_no_tenant_data for the
// platform, authz.forbidden for anything but a valid pharmacy.
errs::Result<tenant::ID> OrderTenantOf(const httpx::Request& r);
// OrderTenantOf with the refusal answered.
std::optional<tenant::ID> OrderTenant(httpx::ResponseWriter& w, const httpx::Request& r);
// The station and room routes' gate: the same refusals as OrderTenant.
inline std::optional<tenant::ID> StationTenant(httpx::ResponseWriter& w, const httpx::Request& r) {
  return OrderTenant(w, r);
}
// StationTenant, then the session's principal must manage the pharmacy's
// stations (authz.tenant_admin_required for a pharmacist of the pharmacy).
std::optional<tenant::ID> StationAdminTenant(httpx::ResponseWriter& w, const httpx::Request& r);
// internal.unavailable, no parameters.
void StationUnavailable(httpx::ResponseWriter& w);

}  // namespace kalvento::httpapi::chain
