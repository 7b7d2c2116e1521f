#include "internal/kernel/authz/policy.h"

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::authz {
namespace {

bool OwnPharmacy(const Principal& p, const tenant::ID& target) {
  return target == p.tenant && !target.IsPlatform();
}

bool IsAdministrator(const Principal& p, Scope scope) {
  return p.source == Source::kRegistry && p.role == Role::kAdmin && p.is_admin && p.scope == scope;
}

bool Granted(const Principal& p, Capability capability, const tenant::ID& target) {
  switch (capability) {
    case Capability::kReadScope:
    case Capability::kWriteScope:
      if (p.scope == Scope::kPlatform) return target.IsPlatform();
      return p.scope == Scope::kTenant && OwnPharmacy(p, target);
    case Capability::kReadPharmacyData:
    case Capability::kWritePharmacyData:
    case Capability::kUsePharmacyDevices:
      return p.scope == Scope::kTenant && OwnPharmacy(p, target);
    case Capability::kManageStaff:
    case Capability::kManageStations:
    case Capability::kAdministerPharmacy:
      return IsAdministrator(p, Scope::kTenant) && OwnPharmacy(p, target);
    case Capability::kAdministerPlatform:
    case Capability::kManageInstallation:
      return IsAdministrator(p, Scope::kPlatform) && target.IsPlatform();
  }
  return false;
}

apperr::Code DenialCode(const Principal& p, Capability capability, const tenant::ID& target) {
  const auto n = static_cast<int>(capability);
  const bool platform_admin = IsAdministrator(p, Scope::kPlatform);
  if (n >= 3 && n <= 8 && platform_admin && Validate(p)) {
    return "authz.platform_admin_has_no_tenant_data";
  }
  if ((n == 5 || n == 6 || n == 8) && p.scope == Scope::kTenant && p.tenant == target) {
    return "authz.tenant_admin_required";
  }
  if ((n == 9 || n == 10) && !platform_admin) return "authz.platform_admin_required";
  return "authz.forbidden";
}

}  // namespace

errs::Result<void> Validate(Capability capability) {
  const auto n = static_cast<int>(capability);
  if (n >= 1 && n <= 10) return {};
  return errs::Fail(errs::Errorf("%w: capability %d is not declared", kErrUnusablePrincipal, n));
}

bool Allow(const Principal& principal, Capability capability, const tenant::ID& target) {
  if (!Validate(principal) || !principal.active || !Validate(capability)) return false;
  if (target.IsZero() || !target.Validate()) return false;
  return Granted(principal, capability, target);
}

errs::Result<void> Require(const Principal& principal, Capability capability,
                           const tenant::ID& target) {
  if (Allow(principal, capability, target)) return {};
  return errs::Fail(apperr::Forbidden(DenialCode(principal, capability, target)));
}

}  // namespace kalvento::authz
