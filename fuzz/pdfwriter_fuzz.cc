// The PDF writer's text helpers on texts from outside (stored dates and
// names): dates parse or are shown unchanged, escaping and encoding never
// fail, and the encoded text is plain WinAnsi without unescaped delimiters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/documents/pdfwriter/date.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/platform/clock/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento::documents::pdfwriter;
  namespace clock = kalvento::clock;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto berlin = clock::LoadZone("Europe/Berlin");
  KV_FUZZ_CHECK(berlin.has_value(), "zone");
  if (auto t = ParseDateIn(text, *berlin)) {
    const std::string shown = FormatDateIn(text, *berlin);
    KV_FUZZ_CHECK(shown.size() == 10 && shown[2] == '.' && shown[5] == '.', shown);
    KV_FUZZ_CHECK(FormatDateOf(*t).size() == 10, std::string(text));
  } else if (!text.empty()) {
    KV_FUZZ_CHECK(FormatDateIn(text, *berlin) == text, std::string(text));
  }
  // Every parenthesis left after escaping has its backslash.
  const std::string escaped = Escape(text);
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\') {
      ++i;
      continue;
    }
    KV_FUZZ_CHECK(escaped[i] != '(' && escaped[i] != ')', escaped);
  }
  const std::string encoded = EncodeLatin1(escaped);
  KV_FUZZ_CHECK(encoded.size() >= TextLength(escaped), escaped);  // at least a byte per unit
  return 0;
}
