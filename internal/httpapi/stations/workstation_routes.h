#pragma once

// The workstation's own station: which station this installation is, and
// that station's print profile, read and changed with the choices a profile
// editor offers. The station is always the one bound to this installation;
// a client cannot name another.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/station_id.h"
#include "internal/httpapi/printing/print_profile_views.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/jsonx.h"

namespace kalvento::httpapi {

class APIMux;

// The station's profile without the station, with every choice offered.
struct CurrentPrintAssignmentView {
  struct Profile {
    PrintConfigView default_config;
    std::map<std::string, PrintConfigView> documents;

    static const jsonx::Fields<Profile>& JsonFields();
  };
  Profile profile;
  std::vector<PrintDocumentView> documents;
  std::vector<std::string> paper_sizes;
  std::vector<std::string> scales;
  std::vector<std::string> orientations;

  static const jsonx::Fields<CurrentPrintAssignmentView>& JsonFields();
};

// GET /api/v1/workstation, GET and PUT /api/v1/workstation/print-profile.
void RegisterWorkstation(APIMux& mux, const StationsDeps& deps);

// The station's profile from the request's body ({"default", "documents"},
// either may be null), or the refusal answered: request.missing_parameter
// (no parameters) when both are absent or null, the decoding's refusal of a
// setting, the body's faults.
std::optional<domain::stations::PrintProfile> DecodeCurrentPrintProfile(
    httpx::ResponseWriter& w, httpx::Request& r, const domain::stations::StationID& station);

CurrentPrintAssignmentView CurrentPrintAssignmentOf(const domain::stations::StationID& station,
                                                    const domain::stations::PrintProfile& profile);

}  // namespace kalvento::httpapi
