#include "internal/httpapi/stations/stations_routes.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/station/station.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::stations {
namespace {

namespace st = domain::stations;

struct FillingProfileBodyIn {
  std::optional<bool> propose_batch;

  static const jsonx::Fields<FillingProfileBodyIn>& JsonFields() {
    static const jsonx::Fields<FillingProfileBodyIn> fields{
        jsonx::Field<&FillingProfileBodyIn::propose_batch>("proposeBatch"),
    };
    return fields;
  }
};

struct FillingProfileView {
  std::string station;
  bool propose_batch = false;

  static const jsonx::Fields<FillingProfileView>& JsonFields() {
    static const jsonx::Fields<FillingProfileView> fields{
        jsonx::Field<&FillingProfileView::station>("station"),
        jsonx::Field<&FillingProfileView::propose_batch>("proposeBatch"),
    };
    return fields;
  }
};

struct RoomPrinterRowView {
  std::string doctype;
  std::string printer;
  std::string paper;
  std::string scale;
  std::string orientation;

  static const jsonx::Fields<RoomPrinterRowView>& JsonFields() {
    static const jsonx::Fields<RoomPrinterRowView> fields{
        jsonx::Field<&RoomPrinterRowView::doctype>("doctype"),
        jsonx::Field<&RoomPrinterRowView::printer>("printer"),
        jsonx::Field<&RoomPrinterRowView::paper>("paper"),
        jsonx::Field<&RoomPrinterRowView::scale>("scale"),
        jsonx::Field<&RoomPrinterRowView::orientation>("orientation"),
    };
    return fields;
  }
};

struct RoomPrinterView {
  std::string room;
  std::string station;
  std::vector<RoomPrinterRowView> documents;

  static const jsonx::Fields<RoomPrinterView>& JsonFields() {
    static const jsonx::Fields<RoomPrinterView> fields{
        jsonx::Field<&RoomPrinterView::room>("room"),
        jsonx::Field<&RoomPrinterView::station>("station"),
        jsonx::Field<&RoomPrinterView::documents>("documents"),
    };
    return fields;
  }
};

struct RoomPrintPolicyView {
  std::string room;
  std::vector<std::string> documents;
  std::string protocol_paper;

  static const jsonx::Fields<RoomPrintPolicyView>& JsonFields() {
    static const jsonx::Fields<RoomPrintPolicyView> fields{
        jsonx::Field<&RoomPrintPolicyView::room>("room"),
        jsonx::Field<&RoomPrintPolicyView::documents>("documents"),
        jsonx::Field<&RoomPrintPolicyView::protocol_paper>("protocolPaper"),
    };
    return fields;
  }
};

// The calling station's filling profile: tenant and station, or the
// refusal answered.
std::optional<std::pair<tenant::ID, st::StationID>> FillingProfileCall(httpx::ResponseWriter& w,
                                                                       const httpx::Request& r,
                                                                       const StationsDeps& deps) {
  std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return std::nullopt;
  if (!deps.filling) {
    chain::StationUnavailable(w);
    return std::nullopt;
  }
  std::optional<st::StationID> station = RequestStation(w, r);
  if (!station) return std::nullopt;
  return std::make_pair(std::move(*tenant), std::move(*station));
}

httpx::Handler HandleFillingProfile(StationsDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const auto call = FillingProfileCall(w, r, deps);
    if (!call) return;
    const auto& [tenant, station] = *call;
    errs::Result<st::FillingProfile> profile = deps.filling->Resolve(r.context, tenant, station);
    if (!profile) {
      response::Error(w, StationFault(profile.error()));
      return;
    }
    response::JSON(w, 200, FillingProfileView{station.String(), profile->propose_batch});
  };
}

httpx::Handler HandleFillingProfileSave(StationsDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const auto call = FillingProfileCall(w, r, deps);
    if (!call) return;
    const auto& [tenant, station] = *call;
    FillingProfileBodyIn in;
    if (!response::DecodeJSON(w, r, in)) return;
    if (!in.propose_batch) {
      response::Error(w, apperr::Invalid("request.missing_parameter")
                             .WithParams(apperr::ParameterParam("proposeBatch")));
      return;
    }
    errs::Result<st::FillingProfile> saved = deps.filling->Save(
        r.context, tenant, station, st::FillingProfile{.propose_batch = *in.propose_batch});
    if (!saved) {
      response::Error(w, StationFault(saved.error()));
      return;
    }
    response::JSON(w, 200, FillingProfileView{station.String(), saved->propose_batch});
  };
}

RoomPrinterRowView RoomPrinterRowViewOf(st::Document doc, const st::PrintConfig& config) {
  return RoomPrinterRowView{
      .doctype = std::string(st::String(doc)),
      .printer = config.printer,
      .paper = std::string(st::String(config.paper)),
      .scale = std::string(st::String(config.scale)),
      .orientation = std::string(st::String(config.orientation)),
  };
}

httpx::Handler HandleResolvedRoomPrinters(std::shared_ptr<st::RoomPrinterReader> reader) {
  return [reader = std::move(reader)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<RoomCall> call = StationRoomCall(w, r);
    if (!call) return;
    if (!reader) {
      chain::StationUnavailable(w);
      return;
    }
    const std::optional<st::StationID> station = RequestStation(w, r);
    if (!station) return;
    errs::Result<std::map<st::Document, st::PrintConfig>> printers =
        reader->RoomPrinters(r.context, call->tenant, *station, call->room);
    if (!printers) {
      response::Error(w, StationFault(printers.error()));
      return;
    }
    RoomPrinterView view{std::string(st::String(call->room)), station->String(), {}};
    for (const st::Document doc : st::Documents()) {
      if (const auto it = printers->find(doc); it != printers->end()) {
        view.documents.push_back(RoomPrinterRowViewOf(doc, it->second));
      }
    }
    response::JSON(w, 200, view);
  };
}

httpx::Handler HandleRoomPrintPolicy(StationsDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<RoomCall> call = StationRoomCall(w, r);
    if (!call) return;
    const std::optional<st::RoomConfig> config = ReadRoomConfig(w, r, deps, *call);
    if (!config) return;
    RoomPrintPolicyView view{std::string(st::String(call->room)), {}, ""};
    for (const st::Document doc : st::Documents()) {
      if (const auto it = config->documents.find(doc);
          it != config->documents.end() && it->second) {
        view.documents.emplace_back(st::String(doc));
      }
    }
    if (deps.protocol_paper) {
      errs::Result<st::PaperSize> paper =
          deps.protocol_paper->ProtocolPaper(r.context, call->tenant);
      if (!paper) {
        response::Error(w, StationFault(paper.error()));
        return;
      }
      view.protocol_paper = std::string(st::String(*paper));
    }
    response::JSON(w, 200, view);
  };
}

}  // namespace

httpx::Handler HandleRoomPrinters(std::shared_ptr<st::RoomPrinterReader> reader) {
  return HandleResolvedRoomPrinters(std::move(reader));
}

std::optional<st::StationID> RequestStation(httpx::ResponseWriter& w, const httpx::Request& r) {
  const std::string id(textfold::TrimSpace(station::From(r.context)));
  if (id.empty()) {
    response::Error(w, apperr::Invalid("request.missing_parameter")
                           .WithParams(apperr::ParameterParam("stationId")));
    return std::nullopt;
  }
  errs::Result<st::StationID> parsed = st::ParseStationID(id);
  if (!parsed) {
    response::Error(w, StationFault(parsed.error()));
    return std::nullopt;
  }
  return *parsed;
}

std::optional<st::Room> StationRoomParam(httpx::ResponseWriter& w, const httpx::Request& r) {
  errs::Result<st::Room> room = st::ParseRoom(r.PathValue("room"));
  if (!room) {
    response::Error(w, apperr::NotFound("resource.not_found").Wrap(room.error()));
    return std::nullopt;
  }
  return *room;
}

std::optional<RoomCall> StationRoomCall(httpx::ResponseWriter& w, const httpx::Request& r) {
  std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return std::nullopt;
  const std::optional<st::Room> room = StationRoomParam(w, r);
  if (!room) return std::nullopt;
  return RoomCall{std::move(*tenant), *room};
}

std::optional<st::RoomConfig> ReadRoomConfig(httpx::ResponseWriter& w, const httpx::Request& r,
                                             const StationsDeps& deps, const RoomCall& call) {
  if (!deps.config) {
    chain::StationUnavailable(w);
    return std::nullopt;
  }
  errs::Result<st::RoomConfig> config = deps.config->Config(r.context, call.tenant, call.room);
  if (!config) {
    response::Error(w, StationFault(config.error()));
    return std::nullopt;
  }
  return std::move(*config);
}

void RegisterStations(chain::APIMux& mux, const StationsDeps& deps) {
  RegisterWorkstation(mux, deps);
  mux.Handle("GET /api/v1/stations/filling-profile", HandleFillingProfile(deps));
  mux.Handle("PUT /api/v1/stations/filling-profile", HandleFillingProfileSave(deps));
  mux.Handle("GET /api/v1/rooms", HandleRoomList());
  mux.Handle("GET /api/v1/rooms/{room}/config", HandleRoomConfig(deps));
  mux.Handle("PUT /api/v1/rooms/{room}/config", HandleRoomConfigSave(deps));
  mux.Handle("GET /api/v1/rooms/{room}/orders", HandleRoomOrders(deps));
  std::shared_ptr<st::RoomPrinterReader> printers;
  if (deps.printers && deps.config) {
    printers = std::make_shared<st::ConfiguredRoomPrinters>(deps.config, deps.printers);
  }
  mux.Handle("GET /api/v1/rooms/{room}/printers", HandleResolvedRoomPrinters(std::move(printers)));
  mux.Handle("GET /api/v1/rooms/{room}/print-policy", HandleRoomPrintPolicy(deps));
}

}  // namespace kalvento::httpapi::stations
