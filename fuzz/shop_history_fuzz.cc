// The stored form of the shop's order range history, read back from the
// snapshot store. It never fails badly; a decoded history writes a stored
// form that reads back to the same history and writes the same bytes again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/integrations/shop/history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento::integrations::shop;  // NOLINT: a fuzz target
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto history = DecodeHistory(text);
  if (!history) return 0;
  auto first = EncodeHistory(*history);
  KV_FUZZ_CHECK(first.has_value(), first.error().Message());
  auto back = DecodeHistory(*first);
  KV_FUZZ_CHECK(back.has_value(), *first);
  KV_FUZZ_CHECK(*back == *history, *first);
  auto second = EncodeHistory(*back);
  KV_FUZZ_CHECK(second.has_value() && *second == *first, *first);
  return 0;
}
