/*
 * Puts a workstation's printer and print-profile routes on an APIMux. The two Register functions
 * bind shared services to handlers when the mux is set up. Profile reads and writes both run
 * through ServeLocalPrintProfile, which takes the station from the request context and not from
 * the path, and LocalPrintProfileFault turns store errors into answers.
 */
#include "internal/httpapi/local/local_printer_routes.h"

#include <string>
#include <utility>

#include "internal/domain/printing/error.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/station/station.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::local {
namespace {

namespace st = domain::stations;

// Each room listed gets a literal route of its own; RegisterLocalRoomPrinters adds none for a room
// left out.
constexpr st::Room kLocalRooms[] = {st::Room::kOffice,     st::Room::kQuickPrint,
                                    st::Room::kBatchPrint, st::Room::kFilling,
                                    st::Room::kShipping,   st::Room::kPickup};

// The profiles pointer is borrowed from the handler's closure, which keeps the object alive during
// the call. Null is allowed and answers as unavailable once the tenant is known.
void ServeLocalPrintProfile(LocalPrintProfiles* profiles, bool write, httpx::ResponseWriter& w,
                            httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return;
  if (profiles == nullptr) return chain::StationUnavailable(w);
  errs::Result<st::StationID> station = st::ParseStationID(station::From(r.context));
  // The station comes from the context and not from client input, so an unusable id is a matter of
  // permission and answers as forbidden.
  if (!station) return response::Error(w, apperr::Forbidden("authz.forbidden"));
  if (write) {
    const std::optional<st::PrintProfile> profile =
        stations::DecodeCurrentPrintProfile(w, r, *station);
    if (!profile) return;
    if (auto saved = profiles->SavePrintProfile(r.context, *tenant, *station, *profile); !saved) {
      return response::Error(w, LocalPrintProfileFault(saved.error()));
    }
  }
  // A write falls through to this read, so PUT answers with the profile as stored. If the read
  // fails, the client gets an error although the save went through.
  errs::Result<st::PrintProfile> profile = profiles->PrintProfile(r.context, *tenant, *station);
  if (!profile) return response::Error(w, LocalPrintProfileFault(profile.error()));
  response::JSON(w, 200, stations::CurrentPrintAssignmentOf(*station, *profile));
}

}  // namespace

errs::Error LocalPrintProfileFault(const errs::Error& err) {
  // Printing errors are singled out first; whatever AsError does not recognise is treated as a
  // station error.
  if (domain::printing::AsError(err)) return printing::PrintFault(err);
  return stations::StationFault(err);
}

httpx::Handler HandleLocalPrintProfile(std::shared_ptr<LocalPrintProfiles> profiles, bool write) {
  return [profiles = std::move(profiles), write](httpx::ResponseWriter& w, httpx::Request& r) {
    ServeLocalPrintProfile(profiles.get(), write, w, r);
  };
}

void RegisterLocalRoomPrinters(chain::APIMux& mux, std::shared_ptr<st::RoomPrinterReader> reader) {
  const httpx::Handler printers = stations::HandleRoomPrinters(std::move(reader));
  for (const st::Room room : kLocalRooms) {
    const std::string name(st::String(room));
    mux.Handle("GET /api/v1/rooms/" + name + "/printers",
               [printers, name](httpx::ResponseWriter& w, httpx::Request& r) {
                 // The registered pattern spells the room out and has no wildcard, so the shared
                 // handler would find no "room" value without this. The name is captured by copy
                 // because the loop variable is gone when requests arrive.
                 r.SetPathValue("room", name);
                 printers(w, r);
               });
  }
}

void RegisterLocalPrinters(chain::APIMux& mux, printing::PrintDepsPtr print,
                           std::shared_ptr<LocalPrintProfiles> profiles) {
  mux.Handle("GET /api/v1/print/printers", printing::HandlePrintPrinters(print));
  mux.Handle("GET /api/v1/print/status", printing::HandlePrintStatus(print));
  mux.Handle("GET /api/v1/print/test", printing::HandlePrinterTest(print));
  mux.Handle("POST /api/v1/print/test", printing::HandlePrinterTest(print));
  // Both profile routes share one store and differ only in the write flag.
  mux.Handle("GET /api/v1/workstation/print-profile", HandleLocalPrintProfile(profiles, false));
  mux.Handle("PUT /api/v1/workstation/print-profile", HandleLocalPrintProfile(profiles, true));
}

}  // namespace kalvento::httpapi::local
