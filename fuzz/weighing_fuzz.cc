// The weighing readers of outside input: scanned order payloads, batch
// numbers, order numbers and operator names, and the stored protocol
// records and capture receipts of the journal. Each is read or refused
// without crashing, and what is read keeps its invariants.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/weighing/scan.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/repository/weighing/codec.h"

namespace kalvento::fuzz {
namespace {

namespace wg = domain::weighing;

void Scanned(std::string_view text) {
  if (auto order = wg::ParseQR(text)) {
    KV_FUZZ_CHECK(!order->IsZero() && utf8::RuneCount(order->String()) <= 128, order->String());
    auto again = wg::ParseOrderNumber(order->String());
    KV_FUZZ_CHECK(again && *again == *order, order->String());
  }
  const std::string batch = wg::CanonicalBatch(text);
  KV_FUZZ_CHECK(wg::CanonicalBatch(batch) == batch, batch);
  if (auto op = wg::ParseOperator(text)) {
    KV_FUZZ_CHECK(!op->IsZero() && utf8::RuneCount(op->String()) <= 80, op->String());
  }
}

void StoredRecord(std::string_view payload) {
  auto record = repository::weighing::DecodeRecord(payload);
  if (!record || !*record) return;
  KV_FUZZ_CHECK(!(*record)->order.IsZero() && !(*record)->op.IsZero(), payload);
  KV_FUZZ_CHECK((*record)->release.IsZero() || (*record)->release.Validate().has_value(), payload);
  auto encoded = repository::weighing::EncodeRecord(**record);
  KV_FUZZ_CHECK(encoded.has_value(), payload);
  auto again = repository::weighing::DecodeRecord(*encoded);
  KV_FUZZ_CHECK(again && *again && **again == **record, *encoded);
}

void StoredReceipt(std::string_view payload) {
  auto receipt = repository::weighing::DecodeReceipt(payload);
  if (!receipt) return;
  auto encoded = repository::weighing::EncodeReceipt(receipt->request, receipt->record,
                                                     receipt->cancelled, receipt->outstanding);
  if (!encoded) return;  // a record member that is not JSON cannot be written back
  auto again = repository::weighing::DecodeReceipt(*encoded);
  KV_FUZZ_CHECK(again && again->request == receipt->request &&
                    again->cancelled == receipt->cancelled &&
                    again->outstanding == receipt->outstanding,
                *encoded);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  switch (in.Byte() % 3) {
    case 0:
      fuzz::Scanned(in.Rest());
      break;
    case 1:
      fuzz::StoredRecord(in.Rest());
      break;
    default:
      fuzz::StoredReceipt(in.Rest());
      break;
  }
  return 0;
}
