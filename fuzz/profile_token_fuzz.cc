// Profile tokens and the bearer credentials: any text is verified or refused
// without crashing, and nothing the fuzzer writes verifies under a key whose
// private half it does not hold; claims signed with the test key verify
// exactly when they pass their checks and lifetime.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/account_fuzz_keys.h"
#include "fuzz/fuzz_support.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/ed25519.h"
#include "internal/protocols/accountprotocol/profile_token.h"
#include "internal/protocols/profileauth/credential.h"
#include "internal/protocols/syncauth/credential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  KV_FUZZ_CHECK(!accountprotocol::VerifyProfileToken(text, fuzz::AccountPublicKey()).has_value(),
                text);
  const profileauth::Credential credential = profileauth::New(text);
  KV_FUZZ_CHECK(
      !credential
           .VerifyWithFutureSkew(fuzz::AccountPublicKey(), clock::Now(), std::chrono::minutes(5))
           .has_value(),
      text);
  errs::Discard(syncauth::New(text).Authorize(nullptr));  // only a crash matters

  // The input as the payload of a token the test key signs.
  accountprotocol::ProfileToken claims;
  if (!jsonx::Decode(text, claims, jsonx::DecodeOptions::Strict()).has_value()) return 0;
  const std::string token =
      "KVP1." + encoding::kRawURLBase64.Encode(text) + "." +
      encoding::kRawURLBase64.Encode(*ossl::Ed25519Sign(fuzz::AccountSeed(), claims.Canonical()));
  auto verified = accountprotocol::VerifyProfileToken(token, fuzz::AccountPublicKey());
  // The lifetime in whole seconds, which no two instants of the range can
  // overflow, judged apart from the code under test.
  const bool within = claims.Validate().has_value() &&
                      claims.expires_at.Unix() - claims.issued_at.Unix() <= 30 * 60;
  KV_FUZZ_CHECK(verified.has_value() == within, token);
  return 0;
}
