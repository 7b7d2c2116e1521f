// The stored lock records of the order lock registry. What reads writes
// back to a text that reads the same and writes identically again.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/repository/stations/order_locks.h"

namespace {

using namespace kalvento;
namespace rs = repository::stations;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::string_view text = in.Rest();
  auto decoded = rs::DecodeLockRecord(text);
  if (!decoded) return 0;
  auto body = rs::EncodeLockRecord(*decoded);
  KV_FUZZ_CHECK(body.has_value(), text);
  auto again = rs::DecodeLockRecord(*body);
  KV_FUZZ_CHECK(again.has_value() && *again == *decoded, *body);
  auto rewritten = rs::EncodeLockRecord(*again);
  KV_FUZZ_CHECK(rewritten.has_value() && *rewritten == *body, *body);
  return 0;
}
