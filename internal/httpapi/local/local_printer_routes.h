#pragma once

// The workstation's own answers to the routes of the printers attached to
// it: print status, printers, printer test, the workstation's print profile
// and the printers each room's documents go to at its station. Each is the
// twin of a server route; the profile is the one the workstation keeps for
// the local actor's station, and any member of the pharmacy may change it.

#include <memory>

#include "internal/domain/printing/station_ports.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/room_printers.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::local {

// The print profiles the workstation keeps for its stations (the
// printing's own port).
using LocalPrintProfiles = domain::printing::LocalPrintProfiles;

// A print refusal (the printer does not offer a medium, ...) as its print
// fault with printer and media; anything else as a station fault.
errs::Error LocalPrintProfileFault(const errs::Error& err);

// GET reads, PUT (write) changes and then reads.
httpx::Handler HandleLocalPrintProfile(std::shared_ptr<LocalPrintProfiles> profiles, bool write);

// Mounts "GET /api/v1/rooms/<room>/printers" for each room, one exact
// pattern each, so that every other path below /api/v1/rooms/ stays the
// server's.
void RegisterLocalRoomPrinters(chain::APIMux& mux,
                               std::shared_ptr<domain::stations::RoomPrinterReader> reader);

// The printer, printer-test and print-profile routes.
void RegisterLocalPrinters(chain::APIMux& mux, printing::PrintDepsPtr print,
                           std::shared_ptr<LocalPrintProfiles> profiles);

}  // namespace kalvento::httpapi::local
