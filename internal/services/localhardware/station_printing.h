#pragma once

// The print profile the workstation keeps for the station it serves, and
// the bench it leads to, over the workstation's hardware.

#include <unordered_map>

#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/ports.h"
#include "internal/domain/printing/station_ports.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/localhardware/hardware.h"

namespace kalvento::services::localhardware {

class HardwarePrintProfiles final : public domain::printing::LocalPrintProfiles,
                                    public domain::printing::Profiles {
 public:
  explicit HardwarePrintProfiles(NetworkLocalHardware& hardware) : hw_(hardware) {}

  // The stored profile of the station, or none (a demonstration: the
  // simulator as default printer).
  errs::Result<std::unordered_map<domain::stations::StationID, domain::stations::PrintProfile>>
  ListPrintProfiles(const ctx::Context& c, const tenant::ID& tenant,
                    const domain::stations::StationID& station);
  errs::Result<domain::stations::PrintProfile> PrintProfile(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::stations::StationID& station) override;
  // Accepts the profile by the stations' rules, checks its device media on
  // the printers and stores it; answers what a later read returns.
  errs::Result<domain::stations::PrintProfile> SavePrintProfile(
      const ctx::Context& c, const tenant::ID& tenant, const domain::stations::StationID& station,
      const domain::stations::PrintProfile& profile) override;

 private:
  NetworkLocalHardware& hw_;
};

class HardwarePrintBench final : public domain::printing::PrintBenchSource {
 public:
  explicit HardwarePrintBench(NetworkLocalHardware& hardware) : hw_(hardware) {}

  // Which printer each document kind of the station goes to.
  errs::Result<domain::printing::StationPrinters> Bench(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::stations::StationID& station) override;

 private:
  NetworkLocalHardware& hw_;
};

}  // namespace kalvento::services::localhardware
