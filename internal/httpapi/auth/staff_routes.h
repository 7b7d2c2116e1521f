#pragma once

// The staff family's routes: they decode, call the domain's staff service
// and encode. The server console calls the same service.

#include <string>
#include <vector>

#include "internal/httpapi/auth/deps.h"
#include "internal/platform/jsonx/mapping.h"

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

// GET /api/v1/staff, PUT /api/v1/staff/{accountId}/pin,
// POST /api/v1/staff/checkin.
void RegisterStaff(APIMux& mux, const StaffDeps& deps);

// The public view of an entry.
StaffAccess AccessOf(const domain::staff::Entry& entry);

// The wire names of positions, in their order; a value without a name is "".
std::vector<std::string> StaffPositionNames(const std::vector<domain::staff::Position>& positions);

}  // namespace kalvento::httpapi
