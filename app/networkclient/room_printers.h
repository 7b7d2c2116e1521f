#pragma once

// Which printer prints each of a room's documents at this workstation: the
// server says which documents the room prints (its room print policy), the
// workstation's own print profile of the station says how.

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/networkclient/client.h"
#include "internal/domain/printing/station_ports.h"
#include "internal/domain/stations/room_printers.h"
#include "internal/domain/stations/vocabulary.h"

namespace kalvento::app::networkclient {

struct RoomPrintPolicy {
  domain::stations::Room room{};
  std::vector<domain::stations::Document> documents{};
  domain::stations::PaperSize protocol_paper{};
};

// The server's answer for the room asked: exactly the members "room",
// "documents" and "protocolPaper"; the room the one asked; the documents
// distinct and offered by the room; the paper empty or a paper size name.
// Anything else is none: the local print authority is unavailable.
std::optional<RoomPrintPolicy> DecodeRoomPrintPolicy(std::string_view body,
                                                     domain::stations::Room asked);

class NetworkRoomPrinters final : public domain::stations::RoomPrinterReader {
 public:
  // The profiles are the workstation's and outlive the reader.
  NetworkRoomPrinters(std::shared_ptr<const Client> client,
                      domain::printing::LocalPrintProfiles* profiles)
      : client_(std::move(client)), profiles_(profiles) {}

  // auth.required when the server refuses the session; internal.unavailable
  // when the server or the policy is out of reach; the profiles' faults as
  // they come.
  errs::Result<std::map<domain::stations::Document, domain::stations::PrintConfig>> RoomPrinters(
      const ctx::Context& c, const tenant::ID& tenant, const domain::stations::StationID& station,
      domain::stations::Room room) override;

 private:
  std::shared_ptr<const Client> client_;
  domain::printing::LocalPrintProfiles* const profiles_;
};

}  // namespace kalvento::app::networkclient
