// The stations' readers of outside and stored text: station identifiers,
// labels and their slugs, and the stored station records, print profiles
// and room configurations. What reads writes back to a text that reads the
// same and writes identically again; a slug is empty or a valid identifier.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/stations/station.h"
#include "internal/repository/stations/codec.h"

namespace {

using namespace kalvento;
namespace ds = domain::stations;
namespace rs = repository::stations;

// One text goes to all three readers independently, so a text refused as an identifier still
// exercises the slug and label rules.
void Identifiers(std::string_view text) {
  const std::string slug = ds::SlugifyStationID(text);
  KV_FUZZ_CHECK(slug.empty() || ds::ParseStationID(slug).has_value(), slug);
  if (auto label = ds::CheckLabel(text))
    KV_FUZZ_CHECK(!label->empty() && label->size() <= 240, *label);
  // An accepted identifier must print as exactly the input, so a parser that trimmed or changed
  // case while accepting would fail here.
  if (auto id = ds::ParseStationID(text)) KV_FUZZ_CHECK(id->String() == text, text);
}

// A refused text ends the run quietly, but once a record has been read, failing to encode it
// counts as a finding. Both reads use the same key, so a difference can only come from the body.
// The position is compared separately because it is held beside the station, not in it.
void StationRecord(std::string_view text) {
  auto decoded = rs::DecodeStation("station:s", text);
  if (!decoded) return;
  auto body = rs::EncodeStationRecord(decoded->station, decoded->position);
  KV_FUZZ_CHECK(body.has_value(), text);
  auto again = rs::DecodeStation("station:s", *body);
  KV_FUZZ_CHECK(again && again->station == decoded->station && again->position == decoded->position,
                *body);
}

void PrintProfile(std::string_view text) {
  auto decoded = rs::DecodePrintProfile("print-profile:s", text);
  if (!decoded) return;
  // The identifier handed to the writer matches the end of the key used for both reads.
  auto body = rs::EncodePrintProfile(ds::MustStationID("s"), *decoded);
  KV_FUZZ_CHECK(body.has_value(), text);
  auto again = rs::DecodePrintProfile("print-profile:s", *body);
  KV_FUZZ_CHECK(again.has_value() && *again == *decoded, *body);
  // The second writing is compared with the first, not with the input, which may spell the same
  // profile differently.
  auto rewritten = rs::EncodePrintProfile(ds::MustStationID("s"), *again);
  KV_FUZZ_CHECK(rewritten.has_value() && *rewritten == *body, *body);
}

void RoomConfig(std::string_view text) {
  auto decoded = rs::DecodeRoomConfig(text);
  if (!decoded) return;
  auto body = rs::EncodeRoomConfig(*decoded);
  KV_FUZZ_CHECK(body.has_value(), text);
  auto again = rs::DecodeRoomConfig(*body);
  KV_FUZZ_CHECK(again.has_value() && *again == *decoded, *body);
  auto rewritten = rs::EncodeRoomConfig(*again);
  KV_FUZZ_CHECK(rewritten.has_value() && *rewritten == *body, *body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();
  // The first byte modulo 5 picks the reader: 7 gives 2, a print profile, and 9 gives 4, the
  // default branch.
  switch (mode % 5) {
    case 0:
      Identifiers(text);
      break;
    case 1:
      StationRecord(text);
      break;
    case 2:
      PrintProfile(text);
      break;
    case 3:
      RoomConfig(text);
      break;
    default:
      errs::Discard(rs::DecodeBinding(text));  // only a crash matters
      errs::Discard(rs::DecodeClaim(text));
      errs::Discard(rs::DecodeFillingProfile(text));
      break;
  }
  return 0;
}
