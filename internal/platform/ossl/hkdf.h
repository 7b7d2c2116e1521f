#pragma once

// HKDF with SHA-256 (RFC 5869): extract and expand in one step.

#include <cstddef>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::ossl {

// The most bytes one HKDF-SHA256 derivation can give (255 hash lengths).
inline constexpr std::size_t kHKDFSHA256MaxLength = 255 * 32;

// Derives `length` bytes (1 to kHKDFSHA256MaxLength) from the input keying
// material. An empty salt is the RFC's default salt (32 zero bytes); an empty
// info is no info.
errs::Result<SecretBytes> HKDFSHA256(std::string_view ikm, std::string_view salt,
                                     std::string_view info, std::size_t length);

}  // namespace kalvento::ossl
