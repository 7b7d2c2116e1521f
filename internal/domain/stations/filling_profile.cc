/*
 * Reads and writes the filling settings of one station, and lets neither operation reach the
 * settings store before the station is known to belong to the tenant. Resolve and Save both go
 * through RequireStation and then make their call on the profile repository. The two repositories
 * are the service's entire state, so the station table is listed anew for each operation and a
 * station dropped from it is refused from the next call on.
 */
#include "internal/domain/stations/filling_profile.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "internal/domain/stations/errors.h"

namespace kalvento::domain::stations {

FillingProfiles::FillingProfiles(std::shared_ptr<FillingProfileRepository> profiles,
                                 std::shared_ptr<Repository> stations)
    : profiles_(std::move(profiles)), stations_(std::move(stations)) {}

errs::Result<void> FillingProfiles::RequireStation(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   const StationID& station) {
  // Checked before the list call, so an invalid tenant never gets as far as the station store.
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("stations: filling settings: %w", valid.error()));
  }
  KV_ASSIGN_OR_RETURN(const std::vector<Station> table, stations_->List(ctx, tenant));
  // An empty table matches nothing, so there every station is refused.
  const bool listed =
      std::any_of(table.begin(), table.end(), [&](const Station& s) { return s.id == station; });
  if (!listed) return errs::Fail(StationFault("print.station_unknown", station));
  return {};
}

errs::Result<FillingProfile> FillingProfiles::Resolve(const ctx::Context& ctx,
                                                      const tenant::ID& tenant,
                                                      const StationID& station) {
  KV_TRY(RequireStation(ctx, tenant, station));
  return profiles_->FillingProfile(ctx, tenant, station);
}

errs::Result<FillingProfile> FillingProfiles::Save(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   const StationID& station,
                                                   const FillingProfile& profile) {
  KV_TRY(RequireStation(ctx, tenant, station));
  KV_TRY(profiles_->SaveFillingProfile(ctx, tenant, station, profile));
  // The caller's own value is handed back, not a second read of the store; a failed write has
  // already returned above.
  return profile;
}

}  // namespace kalvento::domain::stations
