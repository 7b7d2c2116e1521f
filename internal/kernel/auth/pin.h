#pragma once

// Station PINs, stored only as argon2id hashes in the PHC text form
// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>" (salt 16 and hash 32 bytes,
// unpadded standard base64).

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/argon2.h"

namespace kalvento::auth {

// A new hash of pin with a fresh salt; fails only when the random source
// does. The PIN's length is not checked here (see staff::ValidatePIN).
errs::Result<std::string> HashPIN(std::string_view pin);
// HashPIN under other argon2id parameters, for tests and fuzzing, where the
// shipped cost would drown everything else; VerifyPIN reads the parameters
// back from the text.
errs::Result<std::string> HashPINWith(std::string_view pin, const ossl::Argon2Params& params);

// Nothing when pin matches the stored hash; otherwise kErrPINMismatch itself,
// whatever was wrong (an empty PIN, a malformed or oversized stored hash, a
// different PIN), so a damaged hash cannot be told from a wrong PIN.
// Parameters come from the stored text, so hashes with other argon2id
// parameters verify too, up to 1 GiB of memory and 16 passes.
errs::Result<void> VerifyPIN(std::string_view pin, std::string_view phc);

// A stored hash taken apart.
struct PINHash {
  ossl::Argon2Params params;
  std::string salt;
  std::string hash;
};
// The reading VerifyPIN makes of a stored hash, parameter limits included;
// every refusal is kErrPINMismatch itself.
errs::Result<PINHash> ParsePINHash(std::string_view phc);

}  // namespace kalvento::auth
