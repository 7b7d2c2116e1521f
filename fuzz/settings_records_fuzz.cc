// The readers of stored settings records: the key-path lookup of the
// settings document, the document check, a staff record and the logo. None
// may fail other than with internal.error (or validation.malformed for the
// document check), and a found member is always one JSON value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/value.h"
#include "internal/repository/settings/document.h"
#include "internal/repository/settings/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace rs = repository::settings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto code_is = [](const errs::Error& err, std::string_view code) {
    auto fault = apperr::From(err);
    return fault && fault->code().String() == code;
  };
  for (const std::vector<std::string_view>& keys :
       {std::vector<std::string_view>{"cannabis", "weighTolerancePercent"},
        std::vector<std::string_view>{"pharmacy"}, std::vector<std::string_view>{"a", "b", "c"}}) {
    auto found = rs::Lookup(text, keys);
    if (!found) {
      KV_FUZZ_CHECK(code_is(found.error(), "internal.error"), found.error().Message());
    } else if (*found) {
      KV_FUZZ_CHECK(jsonx::Parse(**found).has_value(), **found);
    }
  }
  auto document = rs::NewDocument(text);
  if (!document) {
    KV_FUZZ_CHECK(code_is(document.error(), "validation.malformed"), document.error().Message());
  } else {
    KV_FUZZ_CHECK(document->JSON() == text, text);
  }
  auto employee = rs::DecodeEmployee("a1", text);
  if (!employee) KV_FUZZ_CHECK(code_is(employee.error(), "internal.error"), text);
  auto logo = rs::DecodeLogo(text);
  if (!logo) KV_FUZZ_CHECK(code_is(logo.error(), "internal.error"), text);
  return 0;
}
