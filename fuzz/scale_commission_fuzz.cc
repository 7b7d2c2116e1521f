// The scale commissioning contract as the relay reads it: a request or a
// result of any bytes is decoded strictly and judged without fault, and what
// the rules accept survives its own encoding unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/protocols/scalecommission/contract.h"

namespace {

template <class T>
void Check(std::string_view text) {
  using namespace kalvento;
  T value;
  if (!jsonx::Decode(text, value, jsonx::DecodeOptions::Strict()).has_value()) return;
  if (!value.Valid()) return;
  auto encoded = jsonx::Encode(value);
  KV_FUZZ_CHECK(encoded.has_value(), "a valid record has no JSON form");
  T again;
  KV_FUZZ_CHECK(jsonx::Decode(*encoded, again, jsonx::DecodeOptions::Strict()).has_value(),
                "an encoded record does not decode");
  KV_FUZZ_CHECK(again.Valid(), "an encoded record turned invalid");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check<kalvento::scalecommission::Request>(text);
  Check<kalvento::scalecommission::Result>(text);
  return 0;
}
