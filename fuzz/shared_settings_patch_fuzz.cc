// The console's shared-settings patch: every refusal is one of the two
// faults, and an accepted patch merges into any settings object, the same
// way a second time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/server/servermanagement/shared_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto checked = servermanagement::ValidateSharedPatch(text);
  if (!checked) {
    KV_FUZZ_CHECK(apperr::HasCode(checked.error(), "request.invalid_parameter") ||
                      apperr::HasCode(checked.error(), "validation.failed"),
                  checked.error().Message());
    return 0;
  }
  auto merged =
      servermanagement::MergeSharedJSON(R"({"theme":"sky","watermark":{"text":"x"}})", text);
  KV_FUZZ_CHECK(merged.has_value(), text);
  auto again = servermanagement::MergeSharedJSON(*merged, text);
  KV_FUZZ_CHECK(again.has_value() && *again == *merged, *merged);
  return 0;
}
