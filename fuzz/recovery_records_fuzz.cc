// Database recovery and server recovery fence records: a plaintext that
// decodes encodes back to a text that decodes to the same record, so the
// digest a later generation stores is reproduced on every reading; opening
// arbitrary bytes under each label never fails badly.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/recovery_records.h"

namespace {

using namespace kalvento;

template <class T>
void RoundTrip(std::string_view text) {
  T record;
  auto decoded = bootstrap::DecodeRecoveryRecord(text, record);
  if (!decoded) {
    KV_FUZZ_CHECK(decoded.error() == bootstrap::kErrInvalidProfile, decoded.error().Message());
    return;
  }
  auto encoded = bootstrap::EncodeRecoveryRecord(record);
  if (!encoded) return;  // a record over the plaintext cap
  T again;
  KV_FUZZ_CHECK(bootstrap::DecodeRecoveryRecord(*encoded, again).has_value(), *encoded);
  KV_FUZZ_CHECK(again == record, *encoded);
  KV_FUZZ_CHECK(bootstrap::EncodeRecoveryRecord(again).value() == *encoded, *encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip<bootstrap::DatabaseRecovery>(text);
  RoundTrip<bootstrap::RecoveryBinding>(text);
  RoundTrip<bootstrap::ServerRecovery>(text);

  bootstrap::DatabaseRecovery record;
  if (bootstrap::DecodeRecoveryRecord(text, record)) {
    KV_FUZZ_CHECK(
        bootstrap::DatabaseRecoveryDigest(record) == bootstrap::DatabaseRecoveryDigest(record),
        "digest not stable");
    KV_FUZZ_CHECK(record.String() == "database recovery (redacted)", record.String());
  }

  const std::string key(32, '\x42');
  bootstrap::DatabaseRecovery opened;
  // Only that opening arbitrary bytes ends well matters here.
  errs::Discard(bootstrap::OpenRecoveryRecord(key, bootstrap::kRecoveryStateLabel, text, opened));
  bootstrap::ServerRecovery fence_state;
  errs::Discard(
      bootstrap::OpenRecoveryRecord(key, bootstrap::kServerRecoveryLabel, text, fence_state));
  return 0;
}
