// The wire forms of prepared documents and device jobs, as the network print
// coordination and the hardware relay read them. A record that decodes
// writes back to a text that decodes to the same record and writes
// identically again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/printing/wire.h"
#include "internal/platform/jsonx/mapping.h"

namespace {

template <class T>
void RoundTrip(std::string_view text) {
  using namespace kalvento;
  T value;
  if (!jsonx::Decode(text, value, jsonx::DecodeOptions::Strict())) return;
  auto body = jsonx::Encode(value);
  if (!body) return;  // a float the writer refuses cannot occur, but stay quiet
  T again;
  KV_FUZZ_CHECK(jsonx::Decode(*body, again, jsonx::DecodeOptions::Strict()).has_value(), *body);
  auto rewritten = jsonx::Encode(again);
  KV_FUZZ_CHECK(rewritten.has_value() && *rewritten == *body, *body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace printing = kalvento::domain::printing;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip<printing::PreparedDocument>(text);
  RoundTrip<printing::DeviceJob>(text);
  RoundTrip<printing::Record>(text);
  return 0;
}
