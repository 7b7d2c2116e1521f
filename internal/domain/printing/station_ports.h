#pragma once

// The ports a station's printing is read and set through: which printer
// each document kind goes to, and the print profile a workstation keeps for
// its stations.

#include "internal/domain/printing/bench.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/station_id.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::printing {

// Which printer each document kind of a station goes to.
class PrintBenchSource {
 public:
  virtual ~PrintBenchSource() = default;
  virtual errs::Result<printing::StationPrinters> Bench(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        const stations::StationID& station) = 0;
};

// The print profiles the workstation keeps for its stations.
class LocalPrintProfiles {
 public:
  virtual ~LocalPrintProfiles() = default;
  virtual errs::Result<stations::PrintProfile> PrintProfile(const ctx::Context& c,
                                                            const tenant::ID& tenant,
                                                            const stations::StationID& station) = 0;
  // Refuses a setting the workstation's printer cannot take with its print
  // refusal.
  virtual errs::Result<stations::PrintProfile> SavePrintProfile(
      const ctx::Context& c, const tenant::ID& tenant, const stations::StationID& station,
      const stations::PrintProfile& profile) = 0;
};

}  // namespace kalvento::domain::printing
