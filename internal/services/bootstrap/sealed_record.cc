#include "internal/services/bootstrap/sealed_record.h"

#include "internal/kernel/crypto/master_key.h"
#include "internal/kernel/crypto/purpose.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/services/bootstrap/errors.h"

namespace kalvento::bootstrap {

errs::Result<crypto::Keyring> ProfileKeyring(std::string_view master_key) {
  if (master_key.size() != kMasterKeySize) return errs::Fail(kErrInvalidProfile);
  auto key = crypto::NewMasterKey(master_key);
  if (!key) return errs::Fail(kErrInvalidProfile);
  auto keyring = crypto::NewKeyring(std::move(*key));
  if (!keyring) return errs::Fail(kErrInvalidProfile);
  return std::move(*keyring);
}

errs::Result<std::string> SealRecord(std::string_view master_key, std::string_view label,
                                     std::string_view plaintext) {
  KV_ASSIGN_OR_RETURN(const crypto::Keyring keyring, ProfileKeyring(master_key));
  auto sealed = keyring.SealIn(tenant::Platform(), crypto::kPurposeDocument, label, plaintext);
  keyring.WipeDerivedKeys();
  if (!sealed) return errs::Fail(kErrInvalidProfile);
  return std::move(*sealed);
}

errs::Result<ossl::SecretBytes> OpenRecord(std::string_view master_key, std::string_view label,
                                           std::string_view envelope) {
  KV_ASSIGN_OR_RETURN(const crypto::Keyring keyring, ProfileKeyring(master_key));
  auto opened = keyring.OpenIn(tenant::Platform(), crypto::kPurposeDocument, label, envelope);
  keyring.WipeDerivedKeys();
  if (!opened) return errs::Fail(kErrInvalidProfile);
  return ossl::SecretBytes::Adopt(std::move(*opened));
}

}  // namespace kalvento::bootstrap
