// URL parsing: Parse and ParseRequestURI never fail badly, and the written
// form of a parsed URL parses again to the same host; escaping round trips.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::fuzz {
namespace {

void WrittenFormReadsBack(const urlx::URL& u) {
  const std::string written = u.String();
  auto again = urlx::Parse(written);
  KV_FUZZ_CHECK(again.has_value(), written + " :: " + again.error().Message());
  KV_FUZZ_CHECK(again->host == u.host, written + " :: host " + u.host + " became " + again->host);
  KV_FUZZ_CHECK(again->String() == written, written + " :: " + again->String());
  u.Redacted();
  u.RequestURI();
  u.Hostname();
  u.Port();
  u.Query();
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::string_view base_text = in.Until('\n');
  const std::string_view text = in.Rest();

  auto parsed = urlx::Parse(text);
  if (parsed) {
    fuzz::WrittenFormReadsBack(*parsed);
    if (auto base = urlx::Parse(base_text)) {
      fuzz::WrittenFormReadsBack(*base);
      base->ResolveReference(*parsed).String();
    }
  }
  if (auto request = urlx::ParseRequestURI(text)) fuzz::WrittenFormReadsBack(*request);

  auto [values, fault] = urlx::ParseQuery(text);
  const std::string encoded = values.Encode();
  auto [again, again_fault] = urlx::ParseQuery(encoded);
  KV_FUZZ_CHECK(!again_fault && again == values, encoded);
  // The first value read alone is the parsed one, for the base line's text as
  // the name.
  KV_FUZZ_CHECK(urlx::FirstQueryValue(text, base_text) == values.Get(base_text),
                std::string(base_text) + " in " + std::string(text));
  for (const auto& [key, found] : values) {
    KV_FUZZ_CHECK(urlx::FirstQueryValue(text, key) == found.front(), key + " in " + encoded);
  }

  auto query = urlx::QueryUnescape(urlx::QueryEscape(text));
  KV_FUZZ_CHECK(query.has_value() && *query == text, urlx::QueryEscape(text));
  auto path = urlx::PathUnescape(urlx::PathEscape(text));
  KV_FUZZ_CHECK(path.has_value() && *path == text, urlx::PathEscape(text));
  errs::Discard(urlx::QueryUnescape(text));  // only a crash matters
  errs::Discard(urlx::PathUnescape(text));   // only a crash matters
  return 0;
}
