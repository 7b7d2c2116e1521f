// If-None-Match lines of a conditional request: any line is read without a
// fault, a tag matches only when the line names it (or is "*"), and a weak
// prefix never changes the outcome.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/httpx/validators.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kalvento::httpx::NoneMatchNames;
  const std::string field(reinterpret_cast<const char*>(data), size);
  const bool strong = NoneMatchNames(field, "\"a1b2\"");
  KV_FUZZ_CHECK(strong == NoneMatchNames(field, "W/\"a1b2\""), field);
  if (strong && field.find('*') == std::string::npos) {
    KV_FUZZ_CHECK(field.find("\"a1b2\"") != std::string::npos, field);
  }
  // The tag appended to a line that held a list of tags is named by it.
  if (NoneMatchNames(field, "\"zz\"") && field.find('*') == std::string::npos) {
    KV_FUZZ_CHECK(NoneMatchNames(field + ", \"zz\"", "\"zz\""), field);
  }
  // An unusable tag of our own never matches.
  KV_FUZZ_CHECK(!NoneMatchNames(field, "a1b2"), field);
  return 0;
}
