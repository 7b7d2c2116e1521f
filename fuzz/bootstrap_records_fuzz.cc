// Sealed installation records: a profile plaintext that decodes is valid and
// reads back to itself after encoding; opening arbitrary bytes as a profile
// or an activation record under a fixed key never fails badly.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string key(32, '\x42');

  auto profile = bootstrap::DecodeProfile(text);
  if (profile) {
    KV_FUZZ_CHECK(profile->Validate().has_value(), profile->String());
    auto encoded = bootstrap::EncodeProfile(*profile);
    KV_FUZZ_CHECK(encoded.has_value(), profile->String());
    auto again = bootstrap::DecodeProfile(*encoded);
    KV_FUZZ_CHECK(again.has_value() && *again == *profile, *encoded);
    KV_FUZZ_CHECK(profile->String().find("secrets=redacted") != std::string::npos,
                  profile->String());
  } else {
    KV_FUZZ_CHECK(profile.error() == bootstrap::kErrInvalidProfile, profile.error().Message());
  }

  for (std::string_view role : {"server", "desktop"}) {
    auto opened = bootstrap::Unseal(key, role, text);
    KV_FUZZ_CHECK(!opened || opened->role == role, opened->role);
    errs::Discard(bootstrap::VerifyActivation(key, role, "stored profile", text));
  }
  return 0;
}
