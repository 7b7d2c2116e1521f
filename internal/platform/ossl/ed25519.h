#pragma once

// Pure Ed25519 signatures (RFC 8032: no context string, no pre-hash) over
// raw 32-byte keys.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::ossl {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Whether signature is a valid signature of message under the raw public
// key. Keys and signatures of the wrong length, and keys that are not a
// curve point, simply do not verify.
bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature);

// The signature of message under the private key given by its 32-byte seed.
errs::Result<std::string> Ed25519Sign(const SecretBytes& seed, std::string_view message);

// The raw public key of a 32-byte seed.
errs::Result<std::string> Ed25519PublicKey(const SecretBytes& seed);

// A new seed from the system's secure random source.
errs::Result<SecretBytes> Ed25519GenerateSeed();

}  // namespace kalvento::ossl
