#pragma once

// Print profiles: each station's default print configuration and optional
// per-document overrides, the checks on a submitted profile, the effective
// configuration of one document, and the service over the tenant's stations.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/stations/registry.h"
#include "internal/domain/stations/station_id.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

inline constexpr std::size_t kMaxDeviceMediaBytes = 255;
inline constexpr std::size_t kMaxPrinterBytes = 128;

struct PrintConfig {
  // The printer's own media name; empty for none.
  std::string device_media{};
  // The printer's identifier; empty for none.
  std::string printer{};
  PaperSize paper = PaperSize::kNone;
  PrintScale scale = PrintScale::kPrinterDefault;
  PrintOrientation orientation = PrintOrientation::kAuto;

  friend bool operator==(const PrintConfig&, const PrintConfig&) = default;
};

struct PrintProfile {
  PrintConfig default_config{};
  // Per-document overrides; empty for none.
  std::map<Document, PrintConfig> documents{};

  friend bool operator==(const PrintProfile&, const PrintProfile&) = default;
};

class PrintProfileRepository {
 public:
  virtual ~PrintProfileRepository() = default;

  // Every stored profile of the tenant.
  virtual errs::Result<std::unordered_map<StationID, PrintProfile>> PrintProfiles(
      const ctx::Context& ctx, const tenant::ID& tenant) = 0;
  // Stores the station's profile, replacing the previous one.
  virtual errs::Result<void> SavePrintProfile(const ctx::Context& ctx, const tenant::ID& tenant,
                                              const StationID& station,
                                              const PrintProfile& profile) = 0;
};

// The pharmacy's paper size for filling protocols; 0 when none is set.
class HouseProtocolPaper {
 public:
  virtual ~HouseProtocolPaper() = default;
  virtual errs::Result<PaperSize> ProtocolPaper(const ctx::Context& ctx,
                                                const tenant::ID& tenant) = 0;
};

// The profile checked for the station: validation.required on field "id"
// for an empty identifier; then the default and each document entry
// (station.print_setting_enforced for a paper the document does not allow).
errs::Result<PrintProfile> AcceptPrintProfile(std::string_view station,
                                              const PrintProfile& profile);

// The effective configuration of the document: the entry's values over the
// default's, the document's own scaling for a paper without scaling, and
// paper 0 for a paper the document does not allow.
PrintConfig ResolvePrintConfig(const PrintProfile& profile, Document doc);

// The only papers the document allows, in the table's order; empty when it
// allows any.
std::vector<PaperSize> AllowedPapers(Document doc);

// The print-profile service over the tenant's station table. A bad tenant
// gives "stations: print assignment: %w"; faults of the table and the store
// pass unchanged.
class PrintProfiles {
 public:
  PrintProfiles(std::shared_ptr<PrintProfileRepository> profiles,
                std::shared_ptr<Repository> stations);

  // The profiles of the stations in the table; others are left out.
  errs::Result<std::unordered_map<StationID, PrintProfile>> List(const ctx::Context& ctx,
                                                                 const tenant::ID& tenant);
  // print.station_unknown for a station outside the table, before the
  // profile is checked; then the accepted profile is stored and returned.
  errs::Result<PrintProfile> Save(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const StationID& station, const PrintProfile& profile);
  errs::Result<PrintConfig> Resolve(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const StationID& station, Document doc);
  // The stored profile, empty when none is; the station table is not read.
  errs::Result<PrintProfile> Profile(const ctx::Context& ctx, const tenant::ID& tenant,
                                     const StationID& station);
  // The stored profile of a station in the table, empty when none is;
  // print.station_unknown for a station outside the table, so that nothing
  // is planned for a station the pharmacy never set up.
  errs::Result<PrintProfile> StationProfile(const ctx::Context& ctx, const tenant::ID& tenant,
                                            const StationID& station);

 private:
  errs::Result<std::vector<Station>> Table(const ctx::Context& ctx, const tenant::ID& tenant);

  std::shared_ptr<PrintProfileRepository> profiles_;
  std::shared_ptr<Repository> stations_;
};

}  // namespace kalvento::domain::stations
