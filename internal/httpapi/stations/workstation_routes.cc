#include <utility>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::stations {
namespace {

namespace st = domain::stations;

struct StationRowView {
  std::string id;
  std::string label;
  std::string room;

  static const jsonx::Fields<StationRowView>& JsonFields() {
    static const jsonx::Fields<StationRowView> fields{
        jsonx::Field<&StationRowView::id>("id"),
        jsonx::Field<&StationRowView::label>("label"),
        jsonx::Field<&StationRowView::room>("room"),
    };
    return fields;
  }
};

struct CurrentPrintProfileBody {
  std::optional<printing::PrintConfigBody> default_config;
  std::optional<std::map<std::string, printing::PrintConfigBody>> documents;

  static const jsonx::Fields<CurrentPrintProfileBody>& JsonFields() {
    static const jsonx::Fields<CurrentPrintProfileBody> fields{
        jsonx::Field<&CurrentPrintProfileBody::default_config>("default"),
        jsonx::Field<&CurrentPrintProfileBody::documents>("documents"),
    };
    return fields;
  }
};

// This installation's station, or the refusal answered.
std::optional<st::Station> CurrentStation(httpx::ResponseWriter& w, const httpx::Request& r,
                                          st::Workstation& workstation, const tenant::ID& tenant) {
  errs::Result<st::Station> station = workstation.Current(r.context, tenant);
  if (!station) {
    response::Error(w, StationFault(station.error()));
    return std::nullopt;
  }
  return std::move(*station);
}

httpx::Handler HandleWorkstation(std::shared_ptr<st::Workstation> workstation) {
  return [workstation = std::move(workstation)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
    if (!tenant) return;
    if (!workstation) {
      chain::StationUnavailable(w);
      return;
    }
    const std::optional<st::Station> station = CurrentStation(w, r, *workstation, *tenant);
    if (!station) return;
    response::JSON(w, 200,
                   StationRowView{station->id.String(), station->label,
                                  std::string(st::String(station->room))});
  };
}

httpx::Handler HandlePrintProfile(StationsDeps deps, bool write) {
  return [deps = std::move(deps), write](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant =
        write ? chain::StationAdminTenant(w, r) : chain::StationTenant(w, r);
    if (!tenant) return;
    if (!deps.workstation || !deps.printers) {
      chain::StationUnavailable(w);
      return;
    }
    const std::optional<st::Station> station = CurrentStation(w, r, *deps.workstation, *tenant);
    if (!station) return;
    if (write) {
      const std::optional<st::PrintProfile> profile = DecodeCurrentPrintProfile(w, r, station->id);
      if (!profile) return;
      errs::Result<st::PrintProfile> saved =
          deps.printers->Save(r.context, *tenant, station->id, *profile);
      if (!saved) {
        response::Error(w, StationFault(saved.error()));
        return;
      }
    }
    errs::Result<std::unordered_map<st::StationID, st::PrintProfile>> profiles =
        deps.printers->List(r.context, *tenant);
    if (!profiles) {
      response::Error(w, StationFault(profiles.error()));
      return;
    }
    const auto it = profiles->find(station->id);
    response::JSON(w, 200,
                   CurrentPrintAssignmentOf(
                       station->id, it == profiles->end() ? st::PrintProfile{} : it->second));
  };
}

}  // namespace

const jsonx::Fields<CurrentPrintAssignmentView::Profile>&
CurrentPrintAssignmentView::Profile::JsonFields() {
  static const jsonx::Fields<Profile> fields{
      jsonx::Field<&Profile::default_config>("default"),
      jsonx::Field<&Profile::documents>("documents"),
  };
  return fields;
}

const jsonx::Fields<CurrentPrintAssignmentView>& CurrentPrintAssignmentView::JsonFields() {
  static const jsonx::Fields<CurrentPrintAssignmentView> fields{
      jsonx::Field<&CurrentPrintAssignmentView::profile>("profile"),
      jsonx::Field<&CurrentPrintAssignmentView::documents>("documents"),
      jsonx::Field<&CurrentPrintAssignmentView::paper_sizes>("paperSizes"),
      jsonx::Field<&CurrentPrintAssignmentView::scales>("scales"),
      jsonx::Field<&CurrentPrintAssignmentView::orientations>("orientations"),
  };
  return fields;
}

std::optional<st::PrintProfile> DecodeCurrentPrintProfile(httpx::ResponseWriter& w,
                                                          httpx::Request& r,
                                                          const st::StationID& station) {
  CurrentPrintProfileBody body;
  if (!response::DecodeJSON(w, r, body)) return std::nullopt;
  if (!body.default_config && !body.documents) {
    response::Error(w, apperr::Invalid("request.missing_parameter"));
    return std::nullopt;
  }
  const printing::PrintProfileInput input{
      .station = station.String(),
      .default_config = body.default_config.value_or(printing::PrintConfigBody{}),
      .documents = std::move(body.documents),
  };
  errs::Result<std::map<st::StationID, st::PrintProfile>> decoded =
      printing::PrintProfilesOf(std::span(&input, 1));
  if (!decoded) {
    response::Error(w, decoded.error());
    return std::nullopt;
  }
  return std::move(decoded->at(station));
}

CurrentPrintAssignmentView CurrentPrintAssignmentOf(const st::StationID& station,
                                                    const st::PrintProfile& profile) {
  printing::PrintAssignmentView options = printing::PrintAssignmentViewOf({});
  printing::PrintProfileView view = printing::PrintProfileViewOf(station, profile);
  return CurrentPrintAssignmentView{
      .profile = {std::move(view.default_config), std::move(view.documents)},
      .documents = std::move(options.documents),
      .paper_sizes = std::move(options.paper_sizes),
      .scales = std::move(options.scales),
      .orientations = std::move(options.orientations),
  };
}

void RegisterWorkstation(chain::APIMux& mux, const StationsDeps& deps) {
  mux.Handle("GET /api/v1/workstation", HandleWorkstation(deps.workstation));
  mux.Handle("GET /api/v1/workstation/print-profile", HandlePrintProfile(deps, false));
  mux.Handle("PUT /api/v1/workstation/print-profile", HandlePrintProfile(deps, true));
}

}  // namespace kalvento::httpapi::stations
