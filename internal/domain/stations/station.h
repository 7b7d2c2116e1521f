#pragma once

// Stations: the identifier rules (parsing, slugs of labels, making an
// identifier unique), the label check, and the resolution of submitted
// stations into stored ones. All functions here are pure.

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/stations/station_id.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

inline constexpr std::size_t kMaxLabelBytes = 240;

struct Station {
  StationID id{};
  // Trimmed.
  std::string label{};
  Room room = Room::kNone;

  friend bool operator==(const Station&, const Station&) = default;
};

// A station as submitted.
struct Draft {
  // May be empty: the identifier is then made from the label.
  std::string id{};
  std::string label{};
  Room room = Room::kNone;
};

// The label's slug, possibly empty: "a"-"z" and "0"-"9" kept, "A"-"Z"
// lowered, ä ö ü ß (and capital Ä Ö Ü) written as ae oe ue ss, every other
// character (an invalid byte included) a "-"; runs of "-" collapsed, "-"
// trimmed at both ends, cut after 128 bytes and trimmed again.
std::string SlugifyStationID(std::string_view label);

// The label without white space at either end, or a ValidationError on
// field "label": required when empty, too_long beyond 240 bytes, malformed
// with a character below U+0020, U+007F, U+2028 or U+2029.
errs::Result<std::string> CheckLabel(std::string_view label);

// id itself when it is not taken; otherwise id followed by "-2", "-3", ...,
// the first that is free, id cut so that the whole stays within 128 bytes
// (trailing "-" and "_" trimmed from the cut).
std::string Disambiguate(std::string_view id, const std::set<std::string, std::less<>>& taken);

// One draft beside the existing stations. An explicit identifier is taken as
// it is (registering it updates that station); otherwise the slug of the
// label, or "station-" and the number of existing stations plus one, made
// unique among the existing identifiers.
errs::Result<Station> ResolveOne(std::span<const Station> existing, const Draft& draft);

// A whole station table, in order; identifiers (explicit ones too) are made
// unique among those before them, and a draft without slug becomes
// "station-" and its position counted from 1. The first fault ends the call.
errs::Result<std::vector<Station>> ResolveStations(std::span<const Draft> drafts);

}  // namespace kalvento::domain::stations
