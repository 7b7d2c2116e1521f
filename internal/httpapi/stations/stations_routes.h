#pragma once

// The stations and rooms route family: the calling station's filling
// profile, the fixed room list, each room's configuration, the orders
// waiting in a room, and which printer prints which of a room's documents at
// the calling station.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/batchproduction/ports.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/stations/errors.h"
#include "internal/domain/stations/filling_profile.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/registry.h"
#include "internal/domain/stations/room_config.h"
#include "internal/domain/stations/room_orders.h"
#include "internal/domain/stations/room_printers.h"
#include "internal/domain/stations/station_id.h"
#include "internal/domain/workflow/reader.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/jsonx/value.h"

// The stations domain's refusals as the faults the station, room and order
// routes answer.
namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::stations {

// A fault unchanged; a stations validation error as the fault of its code
// with StationParams; a room or station error as the fault of its code
// alone; anything else unchanged (answered internal.error). The domain
// error stays the cause; its refused value is never sent.
errs::Error StationFault(const errs::Error& err);
// The registered field, the limit when above 0, min and max for
// validation.out_of_range; none when they break the parameter rules.
std::optional<apperr::Params> StationParams(const domain::stations::ValidationError& e);

}  // namespace kalvento::httpapi::stations

namespace kalvento::httpapi::stations {

// The family's services; a route whose service is absent answers
// internal.unavailable.
struct StationsDeps {
  // Hides filling orders whose intake approval is required and missing.
  domain::orders::IntakeApprovals* intake = nullptr;
  // The default policy when absent.
  std::shared_ptr<domain::workflow::Reader> workflow;
  // Room configurations are managed elsewhere and cannot be saved here.
  bool shared_managed = false;
  // The current-workstation lookup of the workstation routes.
  std::shared_ptr<domain::stations::Workstation> workstation;
  domain::stations::RoomOrderReader* rooms = nullptr;
  std::shared_ptr<const domain::batchproduction::BatchProductionPlanner> plans;
  std::shared_ptr<domain::stations::RoomSettings> config;
  std::shared_ptr<domain::stations::PrintProfiles> printers;
  domain::stations::FillingProfiles* filling = nullptr;
  // The print policy's protocol paper; "" when absent.
  std::shared_ptr<domain::stations::HouseProtocolPaper> protocol_paper;
  // The pharmacy's station table, for the label of a lock's holder.
  domain::stations::Manager* manager = nullptr;
  // The system clock when absent.
  clock::NowFunc now;

  clock::Instant Now() const { return now ? now() : clock::Now(); }
};

// The workstation routes, then the filling profile and room routes.
void RegisterStations(chain::APIMux& mux, const StationsDeps& deps);

// The station the request speaks for, or the refusal answered:
// request.missing_parameter "stationId" without one, the station fault of a
// malformed one.
std::optional<domain::stations::StationID> RequestStation(httpx::ResponseWriter& w,
                                                          const httpx::Request& r);
// The room of the path value "room" (exact name), or resource.not_found
// answered.
std::optional<domain::stations::Room> StationRoomParam(httpx::ResponseWriter& w,
                                                       const httpx::Request& r);

// The tenant (StationTenant) and the room (StationRoomParam) of a room
// route, or the refusal answered.
struct RoomCall {
  tenant::ID tenant;
  domain::stations::Room room;
};
std::optional<RoomCall> StationRoomCall(httpx::ResponseWriter& w, const httpx::Request& r);
// The room's effective configuration, or the refusal answered:
// internal.unavailable without the service, the station fault of a failed
// read.
std::optional<domain::stations::RoomConfig> ReadRoomConfig(httpx::ResponseWriter& w,
                                                           const httpx::Request& r,
                                                           const StationsDeps& deps,
                                                           const RoomCall& call);

// The draft of a room configuration save from its JSON body, decoded
// strictly; a refusal is request.invalid_parameter (or the decoder's fault).
errs::Result<domain::stations::SavedRoomConfig> RoomConfigDraft(std::string_view json);

// The room list, configuration and order list routes (rooms_routes.cc).
// The configuration view of a room, members in the room's own order; the
// office inbox shows the pickup and shipping rooms' in the same form.
jsonx::Value RoomConfigViewOf(domain::stations::Room room,
                              const domain::stations::RoomConfig& config);

// A room configuration edit of the server console: the revision it was
// based on and the draft of the body's members at the same level, decoded
// strictly; an empty revision or a refused member is
// request.invalid_parameter (or the decoder's fault).
struct RevisedRoomConfig {
  std::string revision;
  domain::stations::SavedRoomConfig draft;
};
errs::Result<RevisedRoomConfig> RevisedRoomConfigDraft(std::string_view json);

// The fixed room list with the rooms' documents and order statuses.
void WriteRoomList(httpx::ResponseWriter& w);

httpx::Handler HandleRoomList();
// The printers of the room named by the path value "room" at the request's
// station, over the reader (internal.unavailable without one).
httpx::Handler HandleRoomPrinters(std::shared_ptr<domain::stations::RoomPrinterReader> reader);
httpx::Handler HandleRoomConfig(StationsDeps deps);
httpx::Handler HandleRoomConfigSave(StationsDeps deps);
httpx::Handler HandleRoomOrders(StationsDeps deps);

}  // namespace kalvento::httpapi::stations

// The workstation's own station: which station this installation is, and
// that station's print profile, read and changed with the choices a profile
// editor offers. The station is always the one bound to this installation;
// a client cannot name another.
namespace kalvento::httpapi::stations {

// The station's profile without the station, with every choice offered.
struct CurrentPrintAssignmentView {
  struct Profile {
    printing::PrintConfigView default_config;
    std::map<std::string, printing::PrintConfigView> documents;

    static const jsonx::Fields<Profile>& JsonFields();
  };
  Profile profile;
  std::vector<printing::PrintDocumentView> documents;
  std::vector<std::string> paper_sizes;
  std::vector<std::string> scales;
  std::vector<std::string> orientations;

  static const jsonx::Fields<CurrentPrintAssignmentView>& JsonFields();
};

// GET /api/v1/workstation, GET and PUT /api/v1/workstation/print-profile.
void RegisterWorkstation(chain::APIMux& mux, const StationsDeps& deps);

// The station's profile from the request's body ({"default", "documents"},
// either may be null), or the refusal answered: request.missing_parameter
// (no parameters) when both are absent or null, the decoding's refusal of a
// setting, the body's faults.
std::optional<domain::stations::PrintProfile> DecodeCurrentPrintProfile(
    httpx::ResponseWriter& w, httpx::Request& r, const domain::stations::StationID& station);

CurrentPrintAssignmentView CurrentPrintAssignmentOf(const domain::stations::StationID& station,
                                                    const domain::stations::PrintProfile& profile);

}  // namespace kalvento::httpapi::stations
