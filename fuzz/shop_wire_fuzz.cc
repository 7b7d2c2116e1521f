// The shop's readers of outside input: the platform's order records (one
// record, or an array of them) and the stored form of orders. None of them
// ever fails badly. A decoded order writes a stored form that reads back and
// writes the same bytes again; its fingerprint is empty or 64 hex digits and
// survives the list form; a broken record in an array fails only itself.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/integrations/shop/fingerprint.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/wire.h"

namespace {

using namespace kalvento::integrations::shop;  // NOLINT: a fuzz target

void CheckOrder(const Order& order) {
  auto first = EncodeOrder(order);
  KV_FUZZ_CHECK(first.has_value(), first.error().Message());
  auto back = DecodeOrder(*first);
  KV_FUZZ_CHECK(back.has_value(), *first);
  auto second = EncodeOrder(*back);
  KV_FUZZ_CHECK(second.has_value() && *second == *first, *first);
  KV_FUZZ_CHECK(!back->intake_evidence.has_value(), *first);

  const std::string fingerprint = IntakeFingerprint(order);
  KV_FUZZ_CHECK(fingerprint.empty() || fingerprint.size() == 64, fingerprint);
  const Order listed = WithoutLines(order);
  KV_FUZZ_CHECK(listed.lines.empty(), *first);
  KV_FUZZ_CHECK(IntakeFingerprint(listed) == fingerprint || order.lines.empty(), *first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kalvento::fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte() % 3;
  const std::string_view text = in.Rest();
  switch (mode) {
    case 0:
      if (auto order = DecodeOrderRecord(text)) CheckOrder(*order);
      break;
    case 1:
      if (auto order = DecodeOrder(text)) CheckOrder(*order);
      break;
    default:
      if (auto page = DecodeOrderRecords(text)) {
        for (const auto& record : *page) {
          if (record) CheckOrder(*record);
        }
      }
      break;
  }
  return 0;
}
