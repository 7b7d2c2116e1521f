// The account-service protocol's request side: any body is allowed or
// refused by the allowlist without crashing; a request read from an allowed
// body that validates encodes to a body the allowlist accepts, and its
// canonical form frames every field with its length.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/protocols/accountprotocol/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool allowed = accountprotocol::CheckRequestBody(text).has_value();

  accountprotocol::Request request;
  if (allowed && jsonx::Decode(text, request).has_value() && request.Validate().has_value()) {
    auto again = jsonx::Encode(request);
    KV_FUZZ_CHECK(again.has_value(), text);
    KV_FUZZ_CHECK(accountprotocol::CheckRequestBody(*again).has_value(), *again);
    const std::string canonical = request.Canonical();
    const std::size_t fields = accountprotocol::kRequestLabel.size() + request.instance_id.size() +
                               request.pharmacy_id.size() + request.user_id.size() + 32 +
                               request.hostname.size() +
                               std::to_string(request.timestamp.Unix()).size();
    KV_FUZZ_CHECK(canonical.size() == fields + 7 * 4, text);
    KV_FUZZ_CHECK(accountprotocol::RequestMAC("k", request).size() == 32, text);
  }
  errs::Discard(accountprotocol::ParseNonce(text));            // only a crash matters
  errs::Discard(accountprotocol::ParsePublicKey(text));        // only a crash matters
  errs::Discard(accountprotocol::DecodeInstanceSecret(text));  // only a crash matters
  return 0;
}
