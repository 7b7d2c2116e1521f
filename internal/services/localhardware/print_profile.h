#pragma once

// The workstation's stored print profile: the profile of the one station
// this workstation serves, kept in the local-hardware record because the
// printers it names are the workstation's own. Paper, scaling and
// orientation are stored by name; a name outside their lists makes the
// whole record invalid.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/ports.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::services::localhardware {

// One configuration: "deviceMedia" (left out when empty), "printer",
// "copies" (always written as 0, so left out, and never read), "paper",
// "scale", "orientation".
struct LocalPrintConfigRecord {
  std::string device_media{};
  std::string printer{};
  std::int64_t legacy_copies = 0;
  std::string paper{};
  std::string scale{};
  std::string orientation{};

  // The station configuration; an unknown paper, scaling or orientation
  // name gives the invalid-key sentinel.
  errs::Result<domain::stations::PrintConfig> Config() const;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const LocalPrintConfigRecord&, const LocalPrintConfigRecord&) = default;
};

// The stored profile: "tenant", "station", "default", "documents" (keyed by
// the document kind's name, left out when empty).
struct LocalPrintProfileRecord {
  std::string tenant{};
  std::string station{};
  LocalPrintConfigRecord default_config{};
  std::map<std::string, LocalPrintConfigRecord> documents{};

  // The station profile it stands for, as the stations accept it: a server
  // tenant other than the platform scope, a station id, known names and
  // document kinds. Every failure gives the invalid-key sentinel.
  errs::Result<domain::stations::PrintProfile> Profile() const;

  static const jsonx::FieldTable& JsonFields();
};

// The stored form of a station profile.
LocalPrintProfileRecord LocalPrintProfileRecordOf(const tenant::ID& tenant,
                                                  std::string_view station,
                                                  const domain::stations::PrintProfile& profile);

// Equal tenant, station, default configuration and document configurations,
// each configuration in all six members; both absent is equal.
bool SameProfile(const std::optional<LocalPrintProfileRecord>& a,
                 const std::optional<LocalPrintProfileRecord>& b);

// request.invalid_parameter unless the tenant is a pharmacy (or the demo)
// identifier other than the platform scope and the station is given.
errs::Result<void> LocalPrintProfileScope(std::string_view tenant, std::string_view station);

// Whether every configuration that names a device media finds that media,
// with both sizes above zero, on a printer of that name in a reachable real
// inventory. The default is checked first, then the documents by kind
// number; the inventory is asked once, and only when a device media is
// named. The first configuration that fails gives print.paper_unavailable
// with its printer and media; a failing inventory its own error.
errs::Result<void> ValidateProfileMedia(const ctx::Context& c, const tenant::ID& tenant,
                                        const domain::stations::PrintProfile& profile,
                                        domain::printing::Inventor* printers);

// One station profile answered for every station: the profile source of a
// bench read for a single station.
class LocalBenchProfile final : public domain::printing::Profiles {
 public:
  explicit LocalBenchProfile(domain::stations::PrintProfile profile)
      : profile_(std::move(profile)) {}
  errs::Result<domain::stations::PrintProfile> PrintProfile(
      const ctx::Context&, const tenant::ID&, const domain::stations::StationID&) override {
    return profile_;
  }

 private:
  const domain::stations::PrintProfile profile_;
};

}  // namespace kalvento::services::localhardware
