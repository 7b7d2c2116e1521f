// The server's room print policy as the workstation reads it: the decoder
// never fails badly, and an accepted answer names the room asked and only
// distinct documents that room offers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/networkclient/room_printers.h"
#include "fuzz/fuzz_support.h"
#include "internal/domain/stations/room_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace st = domain::stations;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const st::Room room : {st::Room::kFilling, st::Room::kShipping}) {
    const auto policy = app::networkclient::DecodeRoomPrintPolicy(text, room);
    if (!policy) continue;
    KV_FUZZ_CHECK(policy->room == room, text);
    for (std::size_t i = 0; i < policy->documents.size(); ++i) {
      KV_FUZZ_CHECK(st::OffersDocument(room, policy->documents[i]), text);
      KV_FUZZ_CHECK(
          std::count(policy->documents.begin(), policy->documents.end(), policy->documents[i]) == 1,
          text);
    }
  }
  return 0;
}
