#pragma once

// The store's sealing over the installation's master key: documents and
// journal entries are sealed per tenant, and lookup fields become blind-index
// tokens, through one keyring without retired keys.

#include <memory>
#include <string>
#include <string_view>

#include "internal/kernel/crypto/keyring.h"
#include "internal/kernel/crypto/purpose.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/cipher.h"

namespace kalvento::store::sealing {

// The key purpose and the collection a store sealing purpose derives under;
// the collection views the purpose's own name.
struct KeyPurpose {
  crypto::Purpose purpose;
  std::string_view collection;
};

// Documents derive under the document key purpose and their collection, the
// journal under the journal key purpose and its collection.
KeyPurpose KeyPurposeOf(const store::SealPurpose& purpose);

class StoreCipher final : public store::Cipher {
 public:
  explicit StoreCipher(crypto::Keyring keyring) : keyring_(std::move(keyring)) {}

  errs::Result<std::string> Seal(const tenant::ID& tenant, const store::SealPurpose& purpose,
                                 std::string_view plaintext) const override;
  errs::Result<std::string> Open(const tenant::ID& tenant, const store::SealPurpose& purpose,
                                 std::string_view ciphertext) const override;
  errs::Result<std::unique_ptr<store::Opener>> NewOpener(
      const tenant::ID& tenant, const store::SealPurpose& purpose) const override;
  // Fields: "order-number", "customer-name", "username", "journal-ref".
  errs::Result<std::string> BlindIndex(const tenant::ID& tenant, std::string_view field,
                                       std::string_view value) const override;
  // Data keys are derived once per tenant and purpose and kept until this.
  void WipeCachedKeys() const override { keyring_.WipeDerivedKeys(); }

 private:
  crypto::Keyring keyring_;
};

// A cipher over a keyring of this master key alone. The bytes are copied.
errs::Result<std::unique_ptr<StoreCipher>> NewStoreCipher(std::string_view master_key);

// A fresh holder identifier for named leases: 32 lower-case hexadecimal
// digits of 16 random bytes. Never fails and never returns an empty text.
std::string MintLeaseID();

}  // namespace kalvento::store::sealing
