// The signed pharmacy of an instance: any answer decodes or is refused
// without crashing; nothing the fuzzer writes verifies under a key it does
// not hold, and an answer the test key signs verifies exactly when its
// content passes the answer's own checks.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/account_fuzz_keys.h"
#include "fuzz/fuzz_support.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/ed25519.h"
#include "internal/protocols/accountprotocol/messages.h"
#include "internal/services/accounts/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  accountprotocol::SignedInstancePharmacy answer;
  if (!jsonx::Decode(text, answer).has_value()) return 0;
  const accountprotocol::Nonce nonce = answer.pharmacy.nonce;

  const accounts::KeySet keys(std::map<std::string, std::string>{{"k", fuzz::AccountPublicKey()}});
  KV_FUZZ_CHECK(!keys.VerifyInstancePharmacy(answer, nonce).has_value(),
                "an unsigned answer verified");

  answer.signature = accountprotocol::Signature::FromBytes(
      *ossl::Ed25519Sign(fuzz::AccountSeed(), answer.pharmacy.Canonical()));
  auto signed_answer = keys.VerifyInstancePharmacy(answer, nonce);
  KV_FUZZ_CHECK(signed_answer.has_value() == answer.pharmacy.Validate().has_value(), text);
  if (signed_answer) {
    KV_FUZZ_CHECK(signed_answer->Canonical() == answer.pharmacy.Canonical(), text);
  }
  return 0;
}
