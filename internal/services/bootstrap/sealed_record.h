#pragma once

// The form every sealed installation record shares: the installation
// keyring from the raw master key, KVE2 envelopes under the platform scope
// and the document purpose, and a context label per record kind.

#include <string>
#include <string_view>

#include "internal/kernel/crypto/keyring.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::bootstrap {

// Context labels, fixed for good: a changed label makes every existing file
// unreadable. Records bound to a role append the role word.
inline constexpr std::string_view kProfileLabel = "kalvento.bootstrap.runtime-profile.v1.";
inline constexpr std::string_view kActivationLabel = "kalvento.bootstrap.activation.v1.";

inline constexpr std::size_t kMasterKeySize = 32;

// The installation keyring: the master key (exactly 32 bytes) as primary
// key, no retired keys; kErrInvalidProfile otherwise.
errs::Result<crypto::Keyring> ProfileKeyring(std::string_view master_key);

// Seals plaintext under the installation keyring of master_key with the
// context label; kErrInvalidProfile on any failure.
errs::Result<std::string> SealRecord(std::string_view master_key, std::string_view label,
                                     std::string_view plaintext);
// Opens an envelope sealed by SealRecord with the same label.
errs::Result<ossl::SecretBytes> OpenRecord(std::string_view master_key, std::string_view label,
                                           std::string_view envelope);

}  // namespace kalvento::bootstrap
