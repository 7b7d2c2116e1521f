#pragma once

// Whether a principal may use a capability on a target scope: a pure decision
// over its inputs, and the 403 fault that says why not.

#include <cstdint>

#include "internal/kernel/authz/principal.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::authz {

// Values 1 to 10 are declared, each with a fixed rule; the others are
// refused to everyone.
enum class Capability : std::uint8_t {
  // Either scope, on the platform identifier or on its own pharmacy.
  kReadScope = 1,
  kWriteScope = 2,
  // A tenant-scope principal on its own pharmacy.
  kReadPharmacyData = 3,
  kWritePharmacyData = 4,
  // A tenant administrator on its own pharmacy.
  kManageStaff = 5,
  kManageStations = 6,
  // A tenant-scope principal on its own pharmacy.
  kUsePharmacyDevices = 7,
  // A tenant administrator on its own pharmacy.
  kAdministerPharmacy = 8,
  // A platform administrator on the platform identifier.
  kAdministerPlatform = 9,
  kManageInstallation = 10,
};

errs::Result<void> Validate(Capability capability);

bool Allow(const Principal& principal, Capability capability, const tenant::ID& target);

// Nothing when Allow holds, else the 403 fault authz.platform_admin_has_no_tenant_data,
// authz.tenant_admin_required, authz.platform_admin_required or authz.forbidden,
// without parameters or cause.
errs::Result<void> Require(const Principal& principal, Capability capability,
                           const tenant::ID& target);

}  // namespace kalvento::authz
