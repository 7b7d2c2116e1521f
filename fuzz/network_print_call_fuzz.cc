// The network print calls a paired workstation sends and the stored print
// receipt rows. A call that reads writes back to a text that reads the same
// and writes identically again, so both ends compute one request digest.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/services/network/networkprinting/records.h"

namespace {

using namespace kalvento;
namespace np = networkprinting;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::string_view text = in.Rest();
  const repository::printing::PrintAttemptKey key{.id = std::string(32, 'a'),
                                                  .device_id = "dev-1",
                                                  .workstation = "ws-1",
                                                  .user_id = "user-1",
                                                  .generation = "g1"};
  errs::Discard(repository::printing::DecodeReceiptRow(text, key));  // only a crash matters
  np::Call call;
  if (!np::DecodeBounded(text, call, np::kMaxCallBytes)) return 0;
  auto body = jsonx::Encode(call);
  KV_FUZZ_CHECK(body.has_value(), text);
  np::Call again;
  KV_FUZZ_CHECK(static_cast<bool>(np::DecodeBounded(*body, again, body->size() + 1)), *body);
  auto rewritten = jsonx::Encode(again);
  KV_FUZZ_CHECK(rewritten.has_value() && *rewritten == *body, *body);
  if (call.result) errs::Discard(call.result->Validate());
  [[maybe_unused]] const bool product_ok = np::ValidProduct(call.product);
  errs::Discard(np::DigestBegin(call));
  return 0;
}
