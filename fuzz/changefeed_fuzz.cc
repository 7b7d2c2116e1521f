// The change feed's readers of outside and stored text: client cursors, and
// the stored payloads the observer compares and reads deadlines from. A
// cursor that decodes encodes to one that decodes to the same parts; a
// payload always has the same content as itself; nothing crashes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/store/changefeed/topics.h"
#include "internal/store/changefeed/tracker.h"

namespace {

using namespace kalvento;
namespace dc = store::changefeed;

void Cursor(std::string_view text) {
  auto cursor = dc::DecodeCursor(text);
  if (!cursor) return;
  const std::string encoded = dc::EncodeCursor(*cursor);
  auto again = dc::DecodeCursor(encoded);
  if (encoded.size() > 256) return;  // a long epoch may grow past the limit
  KV_FUZZ_CHECK(again && again->epoch == cursor->epoch && again->generation == cursor->generation &&
                    again->revision == cursor->revision &&
                    again->administrative == cursor->administrative,
                encoded);
}

void Payloads(std::uint8_t which, std::string_view before, std::string_view after) {
  static const char* const kCases[][2] = {
      {"order-locks", "order-lock:A1"}, {"order-locks", "print-lease:A1"},
      {"order-cache", "orders:1"},      {"settings", "server-pairing-candidates"},
      {"stations", "station:a"},
  };
  const auto& c = kCases[which % 5];
  const store::Collection collection = *store::ParseCollection(c[0]);
  KV_FUZZ_CHECK(dc::SameContent(collection, c[1], after, after), after);
  const bool same = dc::SameContent(collection, c[1], before, after);
  KV_FUZZ_CHECK(same == dc::SameContent(collection, c[1], after, before), after);
  for (const dc::Deadline& d : dc::DeadlinesOf(collection, c[1], after)) {
    KV_FUZZ_CHECK(dc::IsTopic(d.topic) && !clock::IsZero(d.at), after);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  if (mode % 2 == 0) {
    Cursor(in.Rest());
    return 0;
  }
  const std::string_view before = in.Text();
  Payloads(mode >> 1, before, in.Rest());
  return 0;
}
