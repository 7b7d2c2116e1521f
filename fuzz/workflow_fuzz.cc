// The workflow policy's reader of stored settings. A policy that merges
// writes back to a text that merges to the same policy and writes
// identically again; a refused input names a field; a delivery key is never
// longer than an override may be.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/workflow/policy.h"
#include "internal/platform/jsonx/mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace wf = domain::workflow;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  KV_FUZZ_CHECK(wf::DeliveryKey(text).size() <= 128, text);
  auto merged = wf::Merge(text);
  if (!merged) {
    auto fault = errs::As<wf::ValidationError>(merged.error());
    KV_FUZZ_CHECK(fault != nullptr && !fault->field().empty(), merged.error().Message());
    return 0;
  }
  auto body = jsonx::Encode(*merged);
  KV_FUZZ_CHECK(body.has_value(), text);
  auto again = wf::Merge(*body);
  KV_FUZZ_CHECK(again.has_value() && *again == *merged, *body);
  auto rewritten = jsonx::Encode(*again);
  KV_FUZZ_CHECK(rewritten.has_value() && *rewritten == *body, *body);
  const wf::Facts facts{.status = "confirmed",
                        .payment = "open",
                        .prescription = "ok",
                        .delivery_type = std::string(text.substr(0, 64)),
                        .channel = "shipping"};
  const std::string reason = merged->FillingBlocker(facts);
  KV_FUZZ_CHECK(reason.empty() || reason == "status_not_allowed" ||
                    reason == "delivery_not_allowed" || reason == "payment_required" ||
                    reason == "payment_not_allowed",
                reason);
  return 0;
}
