#pragma once

// Filling profiles: the per-station switch that makes a filling station
// propose the stock batch of each item, and the service that reads and
// writes it for the stations of the tenant's table.

#include <memory>

#include "internal/domain/stations/registry.h"
#include "internal/domain/stations/station_id.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

struct FillingProfile {
  // False when nothing is stored.
  bool propose_batch = false;
  friend bool operator==(const FillingProfile&, const FillingProfile&) = default;
};

class FillingProfileRepository {
 public:
  virtual ~FillingProfileRepository() = default;

  virtual errs::Result<stations::FillingProfile> FillingProfile(const ctx::Context& ctx,
                                                                const tenant::ID& tenant,
                                                                const StationID& station) = 0;
  virtual errs::Result<void> SaveFillingProfile(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const StationID& station,
                                                const stations::FillingProfile& profile) = 0;
};

// Both operations first check the station: a bad tenant gives "stations:
// filling settings: %w", a station outside the table print.station_unknown;
// faults of the table and the store pass unchanged.
class FillingProfiles {
 public:
  FillingProfiles(std::shared_ptr<FillingProfileRepository> profiles,
                  std::shared_ptr<Repository> stations);

  errs::Result<FillingProfile> Resolve(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const StationID& station);
  errs::Result<FillingProfile> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const StationID& station, const FillingProfile& profile);

 private:
  errs::Result<void> RequireStation(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const StationID& station);

  std::shared_ptr<FillingProfileRepository> profiles_;
  std::shared_ptr<Repository> stations_;
};

}  // namespace kalvento::domain::stations
