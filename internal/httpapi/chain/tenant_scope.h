#pragma once

// The pharmacy a request works on behalf of, for the families whose data
// belongs to one pharmacy and that no platform administrator may read.

#include <optional>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi {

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

}  // namespace kalvento::httpapi
