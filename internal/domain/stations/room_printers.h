#pragma once

// Which printer prints each of a room's documents at one station: the
// room's configuration says which documents it prints, the station's print
// profile how each is printed.

#include <map>
#include <memory>

#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/room_config.h"
#include "internal/domain/stations/station_id.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

class RoomPrinterReader {
 public:
  virtual ~RoomPrinterReader() = default;
  // The print configuration of every document the room prints.
  virtual errs::Result<std::map<Document, PrintConfig>> RoomPrinters(const ctx::Context& ctx,
                                                                     const tenant::ID& tenant,
                                                                     const StationID& station,
                                                                     Room room) = 0;
};

// The server's reader over the room configurations and the stations' print
// profiles. A room printing nothing asks no profile, so any station gets an
// empty table; otherwise the first fault is returned (print.station_unknown
// for a station outside the table).
class ConfiguredRoomPrinters final : public RoomPrinterReader {
 public:
  ConfiguredRoomPrinters(std::shared_ptr<RoomSettings> config,
                         std::shared_ptr<PrintProfiles> printers)
      : config_(std::move(config)), printers_(std::move(printers)) {}

  errs::Result<std::map<Document, PrintConfig>> RoomPrinters(const ctx::Context& ctx,
                                                             const tenant::ID& tenant,
                                                             const StationID& station,
                                                             Room room) override {
    KV_ASSIGN_OR_RETURN(const RoomConfig config, config_->Config(ctx, tenant, room));
    std::map<Document, PrintConfig> out;
    for (const Document doc : Documents()) {
      const auto it = config.documents.find(doc);
      if (it == config.documents.end() || !it->second) continue;
      KV_ASSIGN_OR_RETURN(PrintConfig resolved, printers_->Resolve(ctx, tenant, station, doc));
      out.emplace(doc, std::move(resolved));
    }
    return out;
  }

 private:
  std::shared_ptr<RoomSettings> config_;
  std::shared_ptr<PrintProfiles> printers_;
};

}  // namespace kalvento::domain::stations
