// The device relay's strict JSON codec over any bytes: every body the
// routes read (poll, claim, acknowledgement results of every limit) is
// either refused with the relay's denial or accepted, and an accepted body
// is exactly its own encoding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/network/networkhardware/codec.h"

namespace {

using namespace kalvento;

template <class T>
void Check(std::string_view body, std::size_t limit) {
  networkhardware::TextReader reader(body);
  T value{};
  auto r = networkhardware::DecodeJSON(reader, limit, value);
  if (!r.has_value()) {
    KV_FUZZ_CHECK(errs::Is(r.error(), networkhardware::kErrDenied), "a refusal is not a denial");
    return;
  }
  auto encoded = networkhardware::EncodeJSON(value, limit);
  KV_FUZZ_CHECK(encoded.has_value(), "an accepted body does not encode within its limit");
  KV_FUZZ_CHECK(*encoded == body, "an accepted body is not its own encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Check<networkhardware::ClaimRequest>(body, 4096);
  Check<networkhardware::Notice>(body, 4096);
  Check<networkhardware::Result>(body, 16 * 1024);
  Check<networkhardware::Result>(body, 4 * 1024 * 1024);
  networkhardware::Result result;
  networkhardware::TextReader reader(body);
  if (networkhardware::DecodeJSON(reader, 4 * 1024 * 1024, result).has_value()) {
    for (std::string_view kind :
         {"print", "printers", "devices", "devices.save", "scale.tare", "scale.zero",
          "scale.status", "scale.weight", "scale.ports", "scale.sniff"}) {
      static_cast<void>(networkhardware::ValidResult(kind, result));
    }
  }
  return 0;
}
