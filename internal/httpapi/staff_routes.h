#pragma once

// The staff family: who can identify at a station, the administration of a
// member's station PIN and positions, and the check-in that turns a PIN into
// a short-lived station token. The server console reaches the same
// administration through AdministrationEntries and AdministerPIN.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpapi/deps.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/tenant/tenant.h"

namespace kalvento::httpapi {

class APIMux;

// The public view of one staff entry.
struct StaffAccess {
  std::string account_id;
  std::vector<std::string> positions;
  bool has_pin = false;

  static const jsonx::Fields<StaffAccess>& JsonFields();
  friend bool operator==(const StaffAccess&, const StaffAccess&) = default;
};

struct AdministeredPIN {
  StaffAccess access;
  bool removed = false;  // the entry was deleted, or there was none
};

// GET /api/v1/staff, PUT /api/v1/staff/{accountId}/pin,
// POST /api/v1/staff/checkin.
void RegisterStaff(APIMux& mux, const StaffDeps& deps);

// Every entry of the pharmacy, those without a PIN included.
errs::Result<std::vector<StaffAccess>> AdministrationEntries(const StaffDeps& deps,
                                                             const ctx::Context& c,
                                                             const tenant::ID& tenant);
// Sets or keeps (pin absent) or removes (pin empty) the PIN and replaces the
// positions; an entry left with neither is deleted.
errs::Result<AdministeredPIN> AdministerPIN(const StaffDeps& deps, const ctx::Context& c,
                                            const tenant::ID& tenant, std::string_view account_id,
                                            const std::optional<std::string>& pin,
                                            const std::vector<std::string>& positions);

// The wire names of positions, in their order; a value without a name is "".
std::vector<std::string> StaffPositionNames(const std::vector<domain::staff::Position>& positions);

}  // namespace kalvento::httpapi
