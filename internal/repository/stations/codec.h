#pragma once

// The stored forms of the collection "stations": station records, print and
// filling profiles, room configurations, and the binding and claim of a
// workstation program. Stored documents are read leniently (unknown members
// ignored, missing ones empty); enumerations are stored as their words.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/stations/filling_profile.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/room_config.h"
#include "internal/domain/stations/station.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::stations {

inline constexpr std::string_view kStationPrefix = "station:";
inline constexpr std::string_view kPrintProfilePrefix = "print-profile:";
inline constexpr std::string_view kFillingProfilePrefix = "filling-profile:";
inline constexpr std::string_view kRoomConfigPrefix = "room-config:";
inline constexpr std::string_view kBindingPrefix = "workstation-binding:";
inline constexpr std::string_view kClaimPrefix = "workstation-claim:";

// One document to write.
struct Write {
  std::string id{};
  std::string payload{};
};

struct EncodedStations {
  std::vector<Write> writes{};
  std::set<std::string, std::less<>> ids{};
};

// One station record per station, its position its place in the list.
// Refused before anything is written: an empty identifier
// (validation.required on "id"), a room outside the vocabulary
// (validation.malformed on "room") or an identifier given twice
// (validation.malformed on "id").
errs::Result<EncodedStations> EncodeStations(std::span<const domain::stations::Station> stations);

// {"label","room","position"} for one station.
errs::Result<std::string> EncodeStationRecord(const domain::stations::Station& station,
                                              std::int64_t position);

struct DecodedStation {
  domain::stations::Station station{};
  std::int64_t position = 0;
};

// A stored station document: "stations: record %q: %w" for an identifier or
// room that does not parse, "stations: decode %q: %w" for a payload that
// does not decode (the whole document id quoted).
errs::Result<DecodedStation> DecodeStation(std::string_view doc_id, std::string_view payload);

// The print profile document; validation faults for values without a name.
errs::Result<std::string> EncodePrintProfile(const domain::stations::StationID& station,
                                             const domain::stations::PrintProfile& profile);
// A stored print profile document, faults as for DecodeStation.
errs::Result<domain::stations::PrintProfile> DecodePrintProfile(std::string_view doc_id,
                                                                std::string_view payload);

std::string EncodeFillingProfile(const domain::stations::FillingProfile& profile);
errs::Result<domain::stations::FillingProfile> DecodeFillingProfile(std::string_view payload);

// The room configuration document; validation faults for a document,
// status or completion status without a name.
errs::Result<std::string> EncodeRoomConfig(const domain::stations::SavedRoomConfig& config);
// "stations: decode room configuration: %w", "stations: room completion:
// %w" and "stations: room configuration: %w" (unknown status words as
// order.status_unknown).
errs::Result<domain::stations::SavedRoomConfig> DecodeRoomConfig(std::string_view payload);

// {"station": id} and {"client": id}.
std::string EncodeBinding(std::string_view station);
errs::Result<std::string> DecodeBinding(std::string_view payload);
std::string EncodeClaim(std::string_view client);
errs::Result<std::string> DecodeClaim(std::string_view payload);

}  // namespace kalvento::repository::stations
