// The consumables' readers of outside text: the numbers the user interface
// sends and the stored item documents. A number read is never NaN and
// rounds to cents without overflowing; an item document that opens writes
// back to a document that opens to the same item, and writes identically
// again.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/consumables/number.h"
#include "internal/repository/consumables/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace dc = domain::consumables;
  namespace rc = repository::consumables;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();

  if ((mode & 1) == 0) {
    if (auto n = dc::ParseNumber(text)) {
      KV_FUZZ_CHECK(!std::isnan(*n), text);
      KV_FUZZ_CHECK(std::isinf(*n) || std::isfinite(dc::RoundCents(*n)), text);
    }
    return 0;
  }
  if (auto item = rc::DecodeItem(text)) {
    auto body = rc::EncodeItem(*item);
    KV_FUZZ_CHECK(body.has_value(), text);
    auto again = rc::DecodeItem(*body);
    KV_FUZZ_CHECK(again.has_value() && *again == *item, *body);
    auto rewritten = rc::EncodeItem(*again);
    KV_FUZZ_CHECK(rewritten.has_value() && *rewritten == *body, *body);
  }
  errs::Discard(rc::DecodeReservation(text));  // only a crash matters
  if (auto n = rc::ItemNumber(text)) KV_FUZZ_CHECK(*n > 0, text);
  return 0;
}
