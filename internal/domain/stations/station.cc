/*
 * Turns submitted drafts into stations whose identifiers have passed ParseStationID. ResolveOne
 * and ResolveStations run the same steps: check the label, check the room, then take the explicit
 * identifier or build one from the label's slug. Built identifiers go through UniqueID, so a rule
 * changed in ParseStationID holds for them as well. Nothing is kept between calls: the set of
 * taken identifiers is local to each call, and the first failing step returns its fault.
 */
#include "internal/domain/stations/station.h"

#include <string>

#include "internal/domain/stations/errors.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::stations {
namespace {

bool IDByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string_view Transliteration(char32_t c) {
  switch (c) {
    case U'ä':
    case U'Ä':
      return "ae";
    case U'ö':
    case U'Ö':
      return "oe";
    case U'ü':
    case U'Ü':
      return "ue";
    case U'ß':
      return "ss";
    default:
      return {};
  }
}

std::string_view TrimHyphens(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return s;
}

// kNone has no wire name, so Known answers false for it; the extra test lets a station stand in no
// room. Other unnamed values are reported by their number, for example field "room" with value 9.
errs::Result<void> CheckRoom(Room room) {
  if (room != Room::kNone && !Known(room)) {
    return errs::Fail(Malformed("room", std::to_string(static_cast<int>(room))));
  }
  return {};
}

// Parses the candidate, makes it unique and parses the result again.
errs::Result<StationID> UniqueID(const std::string& candidate,
                                 const std::set<std::string, std::less<>>& taken) {
  // Checking first means that Disambiguate gets only valid text: its trimming then stops at the
  // leading letter or digit at the latest and can't leave an empty base. It also reports a bad
  // explicit identifier as submitted.
  KV_TRY(ParseStationID(candidate));
  return ParseStationID(Disambiguate(candidate, taken));
}

}  // namespace

errs::Result<StationID> ParseStationID(std::string_view text) {
  if (text.empty()) return errs::Fail(Required("id"));
  if (text.size() > kMaxStationIDBytes) {
    return errs::Fail(TooLong("id", std::string(text), kMaxStationIDBytes));
  }
  for (char c : text) {
    if (!IDByte(c)) return errs::Fail(Malformed("id", std::string(text)));
  }
  if (text.front() == '-' || text.front() == '_') {
    return errs::Fail(Malformed("id", std::string(text)));
  }
  return StationID(std::string(text));
}

StationID MustStationID(std::string_view text) {
  auto id = ParseStationID(text);
  if (!id) throw errs::Panic("stations.MustStationID: " + id.error().Message());
  return *id;
}

std::string SlugifyStationID(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (std::size_t i = 0; i < label.size();) {
    const utf8::Rune r = utf8::DecodeRune(label.substr(i));
    i += r.size;
    const char32_t c = r.value;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (std::string_view t = Transliteration(c); !t.empty()) {
      out += t;
    } else if (out.empty() || out.back() != '-') {
      out.push_back('-');
    }
  }
  // Hyphens are trimmed before the length test so that they don't use up the limit, and again
  // after the cut: 127 "a" and " b" give 129 bytes, cut to 127 "a" and a "-", trimmed to 127. The
  // slug is ASCII here, so the cut can't split a character.
  std::string slug(TrimHyphens(out));
  if (slug.size() > kMaxStationIDBytes)
    slug = std::string(TrimHyphens(slug.substr(0, kMaxStationIDBytes)));
  return slug;
}

errs::Result<std::string> CheckLabel(std::string_view label) {
  const std::string trimmed(textfold::TrimSpace(label));
  if (trimmed.empty()) return errs::Fail(Required("label"));
  if (trimmed.size() > kMaxLabelBytes) {
    return errs::Fail(TooLong("label", trimmed, kMaxLabelBytes));
  }
  for (std::size_t i = 0; i < trimmed.size();) {
    const utf8::Rune r = utf8::DecodeRune(std::string_view(trimmed).substr(i));
    i += r.size;
    if (r.value < 0x20 || r.value == 0x7F || r.value == 0x2028 || r.value == 0x2029) {
      return errs::Fail(Malformed("label", trimmed));
    }
  }
  return trimmed;
}

std::string Disambiguate(std::string_view id, const std::set<std::string, std::less<>>& taken) {
  if (!taken.contains(id)) return std::string(id);
  for (std::uint64_t n = 2;; ++n) {
    const std::string suffix = "-" + std::to_string(n);
    std::string_view base = id;
    // For a 128-byte id and "-2" the base is cut to 126 bytes; if the cut ends in one "-", that
    // goes too and the result has 127. The suffix is measured anew for each n, so "-10" leaves
    // 125.
    if (base.size() + suffix.size() > kMaxStationIDBytes) {
      base = base.substr(0, kMaxStationIDBytes - suffix.size());
      while (!base.empty() && (base.back() == '-' || base.back() == '_')) base.remove_suffix(1);
    }
    std::string candidate = std::string(base) + suffix;
    if (!taken.contains(candidate)) return candidate;
  }
}

errs::Result<Station> ResolveOne(std::span<const Station> existing, const Draft& draft) {
  KV_ASSIGN_OR_RETURN(std::string label, CheckLabel(draft.label));
  KV_TRY(CheckRoom(draft.room));
  if (!draft.id.empty()) {
    KV_ASSIGN_OR_RETURN(StationID id, ParseStationID(draft.id));
    return Station{.id = std::move(id), .label = std::move(label), .room = draft.room};
  }
  std::string candidate = SlugifyStationID(label);
  // With two existing stations an empty slug gives "station-3"; if that is taken as well, UniqueID
  // makes it "station-3-2".
  if (candidate.empty()) candidate = "station-" + std::to_string(existing.size() + 1);
  std::set<std::string, std::less<>> taken;
  for (const Station& s : existing) taken.insert(s.id.String());
  KV_ASSIGN_OR_RETURN(StationID id, UniqueID(candidate, taken));
  return Station{.id = std::move(id), .label = std::move(label), .room = draft.room};
}

errs::Result<std::vector<Station>> ResolveStations(std::span<const Draft> drafts) {
  std::vector<Station> out;
  out.reserve(drafts.size());
  std::set<std::string, std::less<>> taken;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const Draft& draft = drafts[i];
    KV_ASSIGN_OR_RETURN(std::string label, CheckLabel(draft.label));
    KV_TRY(CheckRoom(draft.room));
    // Unlike in ResolveOne, an explicit identifier is disambiguated too: "kasse" after an earlier
    // "kasse" becomes "kasse-2".
    std::string candidate = draft.id.empty() ? SlugifyStationID(label) : draft.id;
    if (candidate.empty()) candidate = "station-" + std::to_string(i + 1);
    KV_ASSIGN_OR_RETURN(StationID id, UniqueID(candidate, taken));
    // Must come before the push_back below, which moves id away.
    taken.insert(id.String());
    out.push_back(Station{.id = std::move(id), .label = std::move(label), .room = draft.room});
  }
  return out;
}

}  // namespace kalvento::domain::stations
