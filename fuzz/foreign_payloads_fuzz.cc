// Stored partner-data payloads: any stored text is read or refused, never
// crashes; a payload that is read writes back to a text that reads the
// same again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/integrations/foreignsnapshots/payloads.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::fuzz {
namespace {

namespace fs = integrations::foreignsnapshots;

template <class T>
void Stable(fs::Key key, std::string_view text) {
  auto read = fs::DecodeForeignPayload<T>(key, text);
  if (!read) return;
  auto written = jsonx::Encode(*read);
  KV_FUZZ_CHECK(written.has_value(), std::string(text));
  auto again = fs::DecodeForeignPayload<T>(key, *written);
  KV_FUZZ_CHECK(again.has_value(), *written);
  auto rewritten = jsonx::Encode(*again);
  KV_FUZZ_CHECK(rewritten.has_value() && *rewritten == *written, *written);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace fs = integrations::foreignsnapshots;
  using fs::Key;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();
  switch (mode % 7) {
    case 0:
      fuzz::Stable<fs::StoredOrderSnapshots>(Key::kOrders, text);
      break;
    case 1:
      fuzz::Stable<fs::StoredOrderDetails>(Key::kOrderDetails, text);
      break;
    case 2:
      fuzz::Stable<fs::StoredRows<domain::inventory::CatalogProduct>>(Key::kShopCatalogue, text);
      break;
    case 3:
      fuzz::Stable<fs::StoredRows<domain::prescriptions::CatalogProduct>>(
          Key::kTelemedicineCatalogue, text);
      break;
    case 4:
      fuzz::Stable<fs::StoredRows<domain::prescriptions::Prescription>>(Key::kPrescriptions, text);
      break;
    case 5:
      fuzz::Stable<fs::FillingProductSnapshot>(Key::kFillingLots, text);
      break;
    default:
      fuzz::Stable<fs::MailTemplateSnapshot>(Key::kMailTemplates, text);
      break;
  }
  return 0;
}
