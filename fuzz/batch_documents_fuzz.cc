// The outside texts of the batch and specimen documents: a specimen's wire
// id and a run's stored correction factor are read or refused without
// crashing, and what is accepted keeps its promises (a wire id maps back to
// itself, a factor is a finite number above zero that scales a fill weight).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/documents/batchportrait/batchportrait.h"
#include "internal/documents/specimen/specimen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento::documents;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto kind = specimen::Parse(text)) {
    KV_FUZZ_CHECK(specimen::String(*kind) == text, text);
  } else {
    KV_FUZZ_CHECK(kalvento::errs::As<specimen::UnknownKindError>(kind.error()) != nullptr, text);
  }
  if (auto factor = batchportrait::CorrectionFactorOf(text)) {
    KV_FUZZ_CHECK(std::isfinite(*factor) && *factor > 0, text);
    KV_FUZZ_CHECK(
        batchportrait::CorrectedTarget(kalvento::domain::weighing::Mass(10'000), text).has_value(),
        text);
  }
  return 0;
}
