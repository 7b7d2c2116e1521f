// Stored PIN hashes: any text is read or refused without crashing, a text
// that reads stays within the parameter limits, and VerifyPIN refuses
// exactly what cannot be read (run only where the derivation is cheap).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/kernel/auth/errors.h"
#include "internal/kernel/auth/pin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = auth::ParsePINHash(text);
  if (!parsed) {
    KV_FUZZ_CHECK(parsed.error() == auth::kErrPINMismatch, text);
    KV_FUZZ_CHECK(auth::VerifyPIN("4711", text).error() == auth::kErrPINMismatch, text);
    return 0;
  }
  const ossl::Argon2Params& p = parsed->params;
  KV_FUZZ_CHECK(p.memory_kib >= 1 && p.memory_kib <= 1048576, text);
  KV_FUZZ_CHECK(p.passes >= 1 && p.passes <= 16, text);
  KV_FUZZ_CHECK(p.lanes >= 1 && p.lanes <= 255, text);
  KV_FUZZ_CHECK(!parsed->salt.empty() && !parsed->hash.empty(), text);
  if (p.memory_kib <= 64 && p.passes <= 2 && p.lanes <= 4 && parsed->hash.size() <= 1024) {
    auto verified = auth::VerifyPIN("4711", text);
    // A fuzzed tag matching argon2id of this PIN is out of reach.
    KV_FUZZ_CHECK(!verified && verified.error() == auth::kErrPINMismatch, text);
  }
  return 0;
}
