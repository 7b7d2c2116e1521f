/*
 * Adapts the tenant keyring to the store's cipher interface. Requests to seal, open or create an
 * opener first turn the seal purpose into a key purpose and a collection, which go to the keyring
 * with the tenant, so a row opens only under the three values it was sealed with. Blind-index
 * fields pass through a fixed name table instead. Keyring errors are handed back to the caller,
 * while a lease id that cannot be minted throws.
 */
#include "internal/store/sealing/store_cipher.h"

#include <optional>

#include "internal/kernel/crypto/field.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/random.h"

namespace kalvento::store::sealing {
namespace {

// Names are matched exactly; a new field needs a line here before BlindIndex accepts it.
std::optional<crypto::Field> FieldNamed(std::string_view name) {
  if (name == "order-number") return crypto::kFieldOrderNumber;
  if (name == "customer-name") return crypto::kFieldCustomerName;
  if (name == "username") return crypto::kFieldUsername;
  if (name == "journal-ref") return crypto::kFieldJournalRef;
  return std::nullopt;
}

}  // namespace

// The kind chooses the key purpose, not the collection name: a document of protocol and the
// journal share the name and still get different keys. The result holds a view, so it must not
// outlive purpose.
KeyPurpose KeyPurposeOf(const store::SealPurpose& purpose) {
  const crypto::Purpose key = purpose.kind() == store::SealPurpose::Kind::kJournal
                                  ? crypto::kPurposeJournal
                                  : crypto::kPurposeDocument;
  return KeyPurpose{key, purpose.collection().String()};
}

errs::Result<std::string> StoreCipher::Seal(const tenant::ID& tenant,
                                            const store::SealPurpose& purpose,
                                            std::string_view plaintext) const {
  const KeyPurpose key = KeyPurposeOf(purpose);
  return keyring_.SealIn(tenant, key.purpose, key.collection, plaintext);
}

errs::Result<std::string> StoreCipher::Open(const tenant::ID& tenant,
                                            const store::SealPurpose& purpose,
                                            std::string_view ciphertext) const {
  const KeyPurpose key = KeyPurposeOf(purpose);
  return keyring_.OpenIn(tenant, key.purpose, key.collection, ciphertext);
}

namespace {

// Owns its envelope opener, which serves repeated Open calls without another OpenerIn call; the
// plaintext lands in the caller's string.
class KeyringOpener final : public store::Opener {
 public:
  explicit KeyringOpener(crypto::EnvelopeOpener opener) : opener_(std::move(opener)) {}
  errs::Result<void> Open(std::string_view ciphertext, std::string& plaintext) override {
    return opener_.Open(ciphertext, plaintext);
  }

 private:
  crypto::EnvelopeOpener opener_;
};

}  // namespace

errs::Result<std::unique_ptr<store::Opener>> StoreCipher::NewOpener(
    const tenant::ID& tenant, const store::SealPurpose& purpose) const {
  const KeyPurpose key = KeyPurposeOf(purpose);
  KV_ASSIGN_OR_RETURN(crypto::EnvelopeOpener opener,
                      keyring_.OpenerIn(tenant, key.purpose, key.collection));
  return std::unique_ptr<store::Opener>(std::make_unique<KeyringOpener>(std::move(opener)));
}

errs::Result<std::string> StoreCipher::BlindIndex(const tenant::ID& tenant, std::string_view field,
                                                  std::string_view value) const {
  std::optional<crypto::Field> known = FieldNamed(field);
  // Refused before the keyring is reached, with the field name quoted in the message.
  if (!known) return errs::Fail(errs::Errorf("crypto: unknown blind-index field %q", field));
  return keyring_.BlindIndex(tenant, *known, value);
}

errs::Result<std::unique_ptr<StoreCipher>> NewStoreCipher(std::string_view master_key) {
  // A master key that is too short ends here: 31 bytes are refused, 32 accepted.
  KV_ASSIGN_OR_RETURN(auto key, crypto::NewMasterKey(master_key));
  KV_ASSIGN_OR_RETURN(crypto::Keyring keyring, crypto::NewKeyring(std::move(key)));
  return std::make_unique<StoreCipher>(std::move(keyring));
}

std::string MintLeaseID() {
  auto bytes = ossl::RandomBytes(16);
  // The secure random source does not fail on a working system; a lease
  // holder without a unique id would be worse than stopping.
  if (!bytes) throw errs::Panic("app: minting lease id: " + bytes.error().Message());
  return encoding::EncodeHex(*bytes);
}

}  // namespace kalvento::store::sealing
