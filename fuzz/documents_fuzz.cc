// Received PDFs and document type names from outside: CheckIncomingPDF
// passes exactly the plausible files, and a parsed type names itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/documents/clock.h"
#include "internal/domain/doctype/doctype.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento::documents;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool plausible =
      bytes.size() >= 5 && bytes.size() <= kMaxIncomingPDFBytes && bytes.starts_with("%PDF-");
  auto checked = CheckIncomingPDF(bytes);
  KV_FUZZ_CHECK(checked.has_value() == plausible, std::string(bytes.substr(0, 16)));
  if (!checked) KV_FUZZ_CHECK(kalvento::errs::Is(checked.error(), kErrUnusablePDF), "kind");
  if (bytes.size() <= 64) {
    namespace doctype = kalvento::domain::doctype;
    if (auto t = doctype::Parse(bytes)) KV_FUZZ_CHECK(t->String() == bytes, std::string(bytes));
    if (auto t = doctype::ParseStoredKey(bytes))
      KV_FUZZ_CHECK(t->StoredKey() == bytes, std::string(bytes));
  }
  return 0;
}
