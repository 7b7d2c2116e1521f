// The change feed's judgement whether a rewrite changed anything, read from
// two texts split at the first NUL byte. Whether it reads the texts in step
// or parses them whole, the answer must not depend on which side is which,
// a text that parses is the same as itself with a space after it (and one
// that does not is a change), and ignoring members can only make two texts
// more alike.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/platform/jsonx/value.h"
#include "internal/store/changefeed/topics.h"
#include "internal/store/collections.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kalvento::store::changefeed::SameContent;
  kalvento::fuzz::Input in(data, size);
  const std::string before(in.Until('\0'));
  const std::string after(in.Rest());
  const auto plain = kalvento::store::ParseCollection("products");
  const auto fetched = kalvento::store::ParseCollection("office-cache");
  KV_FUZZ_CHECK(plain && fetched, "the collections are registered");
  const std::string pair = before + " | " + after;
  const bool parses = kalvento::jsonx::Parse(before).has_value();
  for (const auto* c : {&*plain, &*fetched}) {
    KV_FUZZ_CHECK(SameContent(*c, "x", before, before + " ") == parses, before);
    KV_FUZZ_CHECK(SameContent(*c, "x", before, after) == SameContent(*c, "x", after, before), pair);
  }
  if (SameContent(*plain, "x", before, after)) {
    KV_FUZZ_CHECK(SameContent(*fetched, "x", before, after), pair);
  }
  return 0;
}
