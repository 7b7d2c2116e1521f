// Workstation pairing records and candidate ids: a pairing plaintext that
// is accepted is canonical (it is its own re-encoding) and a pending record
// that is accepted passes its own checks; a candidate id that reads gives
// back an expiry that writes the same id.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/pairing_attempt.h"
#include "internal/services/bootstrap/pairing_pending.h"
#include "internal/services/bootstrap/pairing_progress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto pending = bootstrap::DecodePairingPending(text);
  if (pending) {
    KV_FUZZ_CHECK(pending->Validate().has_value(), text);
    KV_FUZZ_CHECK(jsonx::Encode(*pending).value() == text, text);
  } else {
    KV_FUZZ_CHECK(pending.error() == bootstrap::kErrInvalidProfile, pending.error().Message());
  }
  bootstrap::PairingAttempt attempt;
  if (bootstrap::DecodeAttemptRecord(text, attempt)) {
    KV_FUZZ_CHECK(jsonx::Encode(attempt).value() == text, text);
  }
  bootstrap::PairingAttemptOwner owner;
  if (bootstrap::DecodeAttemptRecord(text, owner)) {
    KV_FUZZ_CHECK(jsonx::Encode(owner).value() == text, text);
  }
  bootstrap::PairingProgress progress;
  if (bootstrap::DecodePairingProgress(text, progress)) {
    KV_FUZZ_CHECK(jsonx::Encode(progress).value() == text, text);
  }

  auto expiry = networksetup::CandidateExpiry(text);
  if (expiry) {
    const std::string seconds = std::to_string(expiry->time_since_epoch().count());
    KV_FUZZ_CHECK(text == "v2." + seconds + "." + std::string(text.substr(4 + seconds.size())),
                  text);
    KV_FUZZ_CHECK(text.size() <= 49, text);
  }
  // Any text: only that the tenant rules end well matters here.
  errs::Discard(networksetup::ParseServerTenant(text));
  const clock::Instant now{std::chrono::seconds(1772366400)};
  if (networksetup::CandidateLive(text, now)) KV_FUZZ_CHECK(expiry.has_value(), text);
  if (networksetup::ValidIdentifier(text)) KV_FUZZ_CHECK(!text.empty() && size <= 128, text);
  if (networksetup::ValidDeviceName(text)) KV_FUZZ_CHECK(size <= 160, text);
  return 0;
}
