/*
 * Builds a master key from a caller's secret and derives the data keys of tenants and purposes
 * from it. Both the id and the data keys come from HKDF-SHA256 with the same salt, kept apart by
 * their info input: a fixed label for the id, framed fields for data keys.
 */
#include "internal/kernel/crypto/master_key.h"

#include <algorithm>

#include "internal/kernel/crypto/errors.h"
#include "internal/kernel/crypto/fields.h"
#include "internal/kernel/crypto/labels.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/hkdf.h"

namespace kalvento::crypto {

KeyID KeyID::FromBytes(std::string_view bytes) {
  std::array<std::uint8_t, kSize> b{};
  // Reads 8 bytes without looking at the size, so callers must check the length first.
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), kSize, b.begin());
  return KeyID(b);
}

std::string KeyID::String() const {
  return encoding::EncodeHex(
      std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

errs::Result<std::unique_ptr<const MasterKey>> NewMasterKey(std::string_view secret) {
  if (secret.size() < kMinMasterKeySize) {
    return errs::Fail(errs::Errorf("%w: got %d bytes", kErrShortMasterKey, secret.size()));
  }
  ossl::SecretBytes copy(secret);
  // The id is recomputed from the secret each time, so equal secrets give equal ids across
  // processes.
  auto id = ossl::HKDFSHA256(copy.view(), labels::kSalt, labels::kKeyID, KeyID::kSize);
  if (!id) return errs::Fail(errs::Errorf("crypto: deriving key id: %w", id.error()));
  return std::unique_ptr<const MasterKey>(
      new MasterKey(std::move(copy), KeyID::FromBytes(id->view())));
}

errs::Result<ossl::SecretBytes> MasterKey::DeriveKey(const tenant::ID& tenant,
                                                     Purpose purpose) const {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("crypto: derive key: %w", valid.error()));
  }
  KV_TRY(purpose.Validate());
  KV_ASSIGN_OR_RETURN(std::string info,
                      EncodeFields({labels::kDerivation, tenant.String(), purpose.String()}));
  auto key = ossl::HKDFSHA256(secret_.view(), labels::kSalt, info, kDataKeySize);
  if (!key) return errs::Fail(errs::Errorf("crypto: derive key: %w", key.error()));
  return std::move(*key);
}

}  // namespace kalvento::crypto
