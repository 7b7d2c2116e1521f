#pragma once

// The master secret of an installation: 32 random bytes in the user's
// keychain, one item per edition role and key-vault directory, created once
// at installation and read at every start.

#include <memory>
#include <string>
#include <string_view>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/keychain.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::keyvault {

// Where one master secret is kept.
class Store {
 public:
  virtual ~Store() = default;
  virtual errs::Result<void> Create(std::string_view key) = 0;
  virtual errs::Result<ossl::SecretBytes> Read() = 0;
};

// The keychain item of one account.
class KeychainStore : public Store {
 public:
  KeychainStore(std::string account, std::shared_ptr<Keychain> keychain)
      : account_(std::move(account)), keychain_(std::move(keychain)) {}

  // Refuses any key but 32 bytes with kErrKeyInvalid before the keychain is
  // touched.
  errs::Result<void> Create(std::string_view key) override;
  errs::Result<ossl::SecretBytes> Read() override;

  const std::string& account() const { return account_; }

 private:
  std::string account_;
  std::shared_ptr<Keychain> keychain_;
};

// The store of the role's item for the vault directory in the user's
// default keychain; kErrStorageUnavailable for a path that is not a local
// vault path or an unknown role. Touches nothing.
errs::Result<std::unique_ptr<Store>> Open(std::string_view vault_dir, std::string_view role);
// The same in the given keychain.
errs::Result<std::unique_ptr<Store>> OpenIn(std::shared_ptr<Keychain> keychain,
                                            std::string_view vault_dir, std::string_view role);

// The 32-byte master secret. A missing item is kErrKeyMissing unless
// create is set: then 32 fresh random bytes are stored (an item another
// process stored first is adopted) and the item is read back; a value read
// back that differs from what this call stored is kErrReadbackMismatch.
errs::Result<ossl::SecretBytes> Load(Store* store, bool create);

}  // namespace kalvento::keyvault
