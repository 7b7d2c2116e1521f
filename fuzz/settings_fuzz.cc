// The settings document's readers of outside input: the merge of a stored
// document, the patch a client sends, and the saved protocol wording. A
// document that merges writes a text that merges again to the same text; a
// refused document or patch names a registered fault; the public view of
// merged settings always encodes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/settings/public/public.h"
#include "internal/domain/settings/sanitize.h"
#include "internal/domain/settings/settings.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"

namespace {

bool CodeIn(const kalvento::errs::Error& err, std::initializer_list<std::string_view> codes) {
  auto fault = kalvento::apperr::From(err);
  if (!fault) return false;
  for (std::string_view c : codes) {
    if (fault->code().String() == c) return true;
  }
  return false;
}

}  // namespace

namespace kalvento::fuzz {
namespace {

namespace ds = domain::settings;

// A document that merges writes a text that merges again, and its views
// encode.
void CheckRoundTrip(const ds::Settings& merged, std::string_view document) {
  auto text = ds::Encode(merged);
  KV_FUZZ_CHECK(text.has_value(), document);
  auto again = ds::Merge(*text);
  KV_FUZZ_CHECK(again.has_value(), *text);
  KV_FUZZ_CHECK(ds::Encode(*again).has_value(), *text);
  KV_FUZZ_CHECK(jsonx::Encode(ds::public_::Of(merged)).has_value(), *text);
  KV_FUZZ_CHECK(!merged.String().empty(), *text);
}

// What does not depend on the input is built and checked once per process:
// most inputs fall back to the defaults, whose round trip is always the
// same.
struct Fixed {
  ds::Settings defaults = ds::Defaults();
  config::protocoltemplates::Templates templates = config::protocoltemplates::Defaults();
  Fixed() {
    CheckRoundTrip(defaults, "defaults");
    KV_FUZZ_CHECK(jsonx::Encode(templates).has_value(), "default templates");
  }
};

const Fixed& Once() {
  static const Fixed fixed;
  return fixed;
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace ds = domain::settings;
  const fuzz::Fixed& fixed = fuzz::Once();
  fuzz::Input in(data, size);
  const std::string_view document = in.Until('\x01');
  const std::string_view patch = in.Rest();

  const config::protocoltemplates::Templates resolved =
      config::protocoltemplates::Resolve(document);
  if (resolved != fixed.templates) {
    KV_FUZZ_CHECK(jsonx::Encode(resolved).has_value(), document);
  }

  auto merged = ds::Merge(document);
  if (!merged) {
    KV_FUZZ_CHECK(CodeIn(merged.error(), {"validation.malformed", "validation.out_of_range"}),
                  merged.error().Message());
  } else if (*merged != fixed.defaults) {
    fuzz::CheckRoundTrip(*merged, document);
  }
  const ds::Settings& settings = merged ? *merged : fixed.defaults;

  auto clean = ds::Sanitize(patch, settings);
  if (!clean) {
    KV_FUZZ_CHECK(CodeIn(clean.error(), {"request.body_not_object", "validation.malformed"}),
                  clean.error().Message());
    return 0;
  }
  for (const auto& [name, value] : *clean) {
    KV_FUZZ_CHECK(ds::IsPatchable(name), name);
    KV_FUZZ_CHECK(jsonx::Parse(value.text).has_value(), value.text);
  }
  return 0;
}
