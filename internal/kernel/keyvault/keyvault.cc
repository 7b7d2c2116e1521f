/*
 * Finds or creates the master secret behind the Store interface. OpenIn turns a vault directory
 * and a role into an account name and binds it to a keychain; Load then reads the store, creates
 * the item if allowed, and reads again. A newly created secret is handed out only as read back
 * from the store.
 */
#include "internal/kernel/keyvault/keyvault.h"

#include "internal/kernel/keyvault/vault_path.h"
#include "internal/platform/ossl/random.h"

namespace kalvento::keyvault {
namespace {

errs::Result<ossl::SecretBytes> ReadValid(Store& store) {
  KV_ASSIGN_OR_RETURN(ossl::SecretBytes key, store.Read());
  // Any Store may answer here, so the length is checked for both reads that Load makes.
  if (key.size() != kMasterSecretSize) return errs::Fail(kErrKeyInvalid);
  return key;
}

}  // namespace

errs::Result<void> KeychainStore::Create(std::string_view key) {
  if (key.size() != kMasterSecretSize) return errs::Fail(kErrKeyInvalid);
  if (!keychain_) return errs::Fail(kErrStorageUnavailable);
  return KeychainError(
      keychain_->VaultCreate(account_.c_str(), reinterpret_cast<const unsigned char*>(key.data())));
}

errs::Result<ossl::SecretBytes> KeychainStore::Read() {
  if (!keychain_) return errs::Fail(kErrStorageUnavailable);
  // VaultRead is given no length, so the buffer must already have the full 32 bytes.
  std::string buf(kMasterSecretSize, '\0');
  const int status =
      keychain_->VaultRead(account_.c_str(), reinterpret_cast<unsigned char*>(buf.data()));
  auto mapped = KeychainError(status);
  if (!mapped) {
    ossl::Wipe(buf);
    return errs::Fail(mapped.error());
  }
  return ossl::SecretBytes::Adopt(std::move(buf));
}

errs::Result<std::unique_ptr<Store>> Open(std::string_view vault_dir, std::string_view role) {
  return OpenIn(Keychain::Default(), vault_dir, role);
}

errs::Result<std::unique_ptr<Store>> OpenIn(std::shared_ptr<Keychain> keychain,
                                            std::string_view vault_dir, std::string_view role) {
  KV_ASSIGN_OR_RETURN(std::string account, AccountID(vault_dir, role));
  // A null keychain is accepted here and shows up as kErrStorageUnavailable at the first Create or
  // Read.
  return std::unique_ptr<Store>(new KeychainStore(std::move(account), std::move(keychain)));
}

errs::Result<ossl::SecretBytes> Load(Store* store, bool create) {
  if (store == nullptr) return errs::Fail(kErrStorageUnavailable);
  auto first = ReadValid(*store);
  if (first) return first;
  // Only a missing item leads to creation. A damaged or unreachable one must not, since a new
  // secret could not open data encrypted under the old one.
  if (!errs::Is(first.error(), kErrKeyMissing) || !create) return first;

  auto random = ossl::RandomBytes(kMasterSecretSize);
  if (!random) return errs::Fail(kErrStorageUnavailable);
  const ossl::SecretBytes generated = ossl::SecretBytes::Adopt(std::move(*random));
  bool adopted = false;
  if (auto created = store->Create(generated.view()); !created) {
    if (!errs::Is(created.error(), kErrKeyExists)) return errs::Fail(created.error());
    // Another process created the item first: its secret is the one.
    adopted = true;
  }
  KV_ASSIGN_OR_RETURN(ossl::SecretBytes stored, ReadValid(*store));
  // After adoption the stored secret is the other process's and differs from the generated bytes,
  // so comparing them would reject a valid result.
  if (!adopted && !ossl::ConstantTimeEqual(stored.view(), generated.view())) {
    return errs::Fail(kErrReadbackMismatch);
  }
  return stored;
}

}  // namespace kalvento::keyvault
