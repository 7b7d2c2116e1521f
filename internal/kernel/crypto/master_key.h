#pragma once

// The master secret and the keys derived from it.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/kernel/crypto/purpose.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::crypto {

inline constexpr std::size_t kMinMasterKeySize = 32;
inline constexpr std::size_t kDataKeySize = 32;

// The 8 bytes that identify a master key (derived from its secret, so they
// reveal nothing of it).
class KeyID {
 public:
  static constexpr std::size_t kSize = 8;

  KeyID() = default;
  explicit KeyID(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}
  // The first kSize bytes of the given bytes, which must hold at least that.
  static KeyID FromBytes(std::string_view bytes);

  const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }
  // 16 lower-case hexadecimal digits, first byte first.
  std::string String() const;

  friend auto operator<=>(const KeyID&, const KeyID&) = default;
  friend bool operator==(const KeyID&, const KeyID&) = default;
  friend std::ostream& operator<<(std::ostream& os, const KeyID& id) { return os << id.String(); }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

class MasterKey;
errs::Result<std::unique_ptr<const MasterKey>> NewMasterKey(std::string_view secret);

// A master secret of at least 32 bytes and its id. Immutable; every keyring
// built from it shares it. It has no text form: streams show a redaction marker.
class MasterKey {
 public:
  const KeyID& ID() const { return id_; }

  // The 32-byte data key of the tenant and purpose: fresh bytes per call,
  // wiped when the caller drops them. The platform scope is a valid tenant.
  errs::Result<ossl::SecretBytes> DeriveKey(const tenant::ID& tenant, Purpose purpose) const;

  friend std::ostream& operator<<(std::ostream& os, const MasterKey&) {
    return os << ossl::SecretBytes::kRedacted;
  }

 private:
  friend errs::Result<std::unique_ptr<const MasterKey>> NewMasterKey(std::string_view secret);
  MasterKey(ossl::SecretBytes secret, KeyID id) : secret_(std::move(secret)), id_(id) {}

  ossl::SecretBytes secret_;
  KeyID id_;
};

// Copies the secret (the caller may wipe its own buffer) and derives its id.
// Refuses fewer than 32 bytes with kErrShortMasterKey naming the length.
errs::Result<std::unique_ptr<const MasterKey>> NewMasterKey(std::string_view secret);

}  // namespace kalvento::crypto
