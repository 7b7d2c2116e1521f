// The media-type parser: any Content-Type value is read or refused, and an
// accepted type is lower case, trimmed and reads back as itself.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/body/media_type.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::string_view value = in.Rest();
  auto type = httpapi::body::ParseMediaType(value);
  if (!type) return 0;
  for (const char c : *type) KV_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), *type);
  auto again = httpapi::body::ParseMediaType(*type);
  KV_FUZZ_CHECK(again.has_value() && *again == *type, *type);
  return 0;
}
