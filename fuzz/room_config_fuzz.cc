// The room configuration body of the stations family and the delivery
// filter check: a body becomes a draft of known documents and statuses or
// is refused with a request fault; a filter that passes is bounded
// printable text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  logx::SetDefault(logx::Logger());
  const std::string text(reinterpret_cast<const char*>(data), size);

  errs::Result<domain::stations::SavedRoomConfig> draft = httpapi::stations::RoomConfigDraft(text);
  if (draft) {
    if (draft->statuses) {
      for (const domain::orders::Status s : *draft->statuses) KV_FUZZ_CHECK(s.IsKnown(), text);
    }
    if (draft->documents) {
      for (const auto& [doc, on] : *draft->documents) {
        KV_FUZZ_CHECK(domain::stations::Known(doc), text);
      }
    }
    if (draft->completion_statuses) {
      for (const auto& [action, s] : *draft->completion_statuses) {
        KV_FUZZ_CHECK(s == domain::orders::kStatusNone || s.IsKnown(), text);
      }
    }
  } else {
    const std::optional<apperr::Error> fault = apperr::From(draft.error());
    KV_FUZZ_CHECK(fault.has_value(), text);
    KV_FUZZ_CHECK(fault->Status() == 400 || fault->Status() == 413, text);
  }

  if (httpapi::orders::ValidDeliveryFilter(text)) {
    KV_FUZZ_CHECK(text.size() <= 128, text);
    for (char c : text) {
      const auto b = static_cast<unsigned char>(c);
      KV_FUZZ_CHECK(b >= 0x20 && b != 0x7F, text);
    }
  }
  return 0;
}
