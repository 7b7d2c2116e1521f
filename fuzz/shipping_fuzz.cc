// The shipping readers of outside text: stored label and operator records,
// the DHL dashboard's and the partner platform's purchase answers, base64
// label documents and tracking numbers. A stored record that opens writes
// back to a record that opens to the same value; what an answer yields
// keeps the limits the purchase relies on.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/shipping/model.h"
#include "internal/integrations/carrier/dhl.h"
#include "internal/integrations/carrier/partner.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/repository/shipping/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace ds = domain::shipping;
  namespace rs = repository::shipping;
  namespace ic = integrations::carrier;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();

  switch (mode % 5) {
    case 0:
      if (auto label = rs::DecodeLabel("order", text)) {
        const std::string record = rs::EncodeLabel(*label);
        auto again = rs::DecodeLabel("order", record);
        KV_FUZZ_CHECK(again.has_value() && *again == *label, record);
        KV_FUZZ_CHECK(rs::EncodeLabel(*again) == record, record);
      }
      break;
    case 1:
      if (auto rows = rs::DecodeOperators(text)) {
        const std::string record = rs::EncodeOperators(*rows);
        auto again = rs::DecodeOperators(record);
        KV_FUZZ_CHECK(again.has_value() && *again == *rows, record);
      }
      break;
    case 2:
      for (bool express : {false, true}) {
        if (auto answer = ic::ReadDHLAnswer(text, express)) {
          KV_FUZZ_CHECK(express || answer->content.empty(), text);
          KV_FUZZ_CHECK(!express || answer->url.empty(), text);
        }
      }
      break;
    case 3:
      if (auto shipment = ic::ReadShipmentAnswer(text)) {
        KV_FUZZ_CHECK(!shipment->tracking.empty(), text);
        KV_FUZZ_CHECK(shipment->tracking.size() <= ds::kMaxTrackingBytes, shipment->tracking);
        KV_FUZZ_CHECK(
            shipment->url.empty() || textfold::Lower(shipment->url.substr(0, 8)) == "https://",
            shipment->url);
      }
      break;
    default: {
      const std::string document = ic::DecodeDocument(text);
      KV_FUZZ_CHECK(document.empty() || document.starts_with("%PDF-"), text);
      const std::string tracking = ds::NormalizeTracking(text);
      KV_FUZZ_CHECK(tracking.size() <= ds::kMaxTrackingBytes && utf8::Valid(tracking), tracking);
      KV_FUZZ_CHECK(ds::NormalizeTracking(tracking) == tracking, tracking);
      break;
    }
  }
  return 0;
}
