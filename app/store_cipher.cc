#include "app/store_cipher.h"

#include <optional>

#include "internal/crypto/errors.h"
#include "internal/crypto/field.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/random.h"
#include "internal/store/collections.h"

namespace kalvento::app {
namespace {

std::optional<crypto::Purpose> PurposeNamed(std::string_view name) {
  if (name == "document") return crypto::kPurposeDocument;
  if (name == "journal") return crypto::kPurposeJournal;
  if (name == "ref") return crypto::kPurposeJournalRef;
  if (name == "account") return crypto::kPurposeAccountName;
  return std::nullopt;
}

std::optional<crypto::Field> FieldNamed(std::string_view name) {
  if (name == "order-number") return crypto::kFieldOrderNumber;
  if (name == "customer-name") return crypto::kFieldCustomerName;
  if (name == "username") return crypto::kFieldUsername;
  if (name == "journal-ref") return crypto::kFieldJournalRef;
  return std::nullopt;
}

}  // namespace

errs::Result<SplitContext> SplitPurpose(std::string_view context) {
  const std::size_t slash = context.find('/');
  std::optional<crypto::Purpose> purpose = PurposeNamed(context.substr(0, slash));
  if (!purpose) {
    return errs::Fail(errs::Errorf("%w: %q", crypto::kErrUnknownPurpose, context));
  }
  if (slash == std::string_view::npos) return SplitContext{*purpose, {}};
  std::string_view collection = context.substr(slash + 1);
  if (auto known = store::ParseCollection(collection); !known) {
    return errs::Fail(errs::Errorf("cipher: purpose %q: %w", context, known.error()));
  }
  return SplitContext{*purpose, collection};
}

SplitContext KeyPurposeOf(const store::SealPurpose& purpose) {
  const crypto::Purpose key = purpose.kind() == store::SealPurpose::Kind::kJournal
                                  ? crypto::kPurposeJournal
                                  : crypto::kPurposeDocument;
  return SplitContext{key, purpose.collection().String()};
}

errs::Result<std::string> StoreCipher::Seal(const tenant::ID& tenant,
                                            const store::SealPurpose& purpose,
                                            std::string_view plaintext) const {
  const SplitContext key = KeyPurposeOf(purpose);
  return keyring_.SealIn(tenant, key.purpose, key.collection, plaintext);
}

errs::Result<std::string> StoreCipher::Open(const tenant::ID& tenant,
                                            const store::SealPurpose& purpose,
                                            std::string_view ciphertext) const {
  const SplitContext key = KeyPurposeOf(purpose);
  return keyring_.OpenIn(tenant, key.purpose, key.collection, ciphertext);
}

errs::Result<std::string> StoreCipher::Seal(const tenant::ID& tenant, std::string_view context,
                                            std::string_view plaintext) const {
  KV_ASSIGN_OR_RETURN(SplitContext split, SplitPurpose(context));
  return keyring_.SealIn(tenant, split.purpose, split.collection, plaintext);
}

errs::Result<std::string> StoreCipher::Open(const tenant::ID& tenant, std::string_view context,
                                            std::string_view ciphertext) const {
  KV_ASSIGN_OR_RETURN(SplitContext split, SplitPurpose(context));
  return keyring_.OpenIn(tenant, split.purpose, split.collection, ciphertext);
}

errs::Result<std::string> StoreCipher::BlindIndex(const tenant::ID& tenant, std::string_view field,
                                                  std::string_view value) const {
  std::optional<crypto::Field> known = FieldNamed(field);
  if (!known) return errs::Fail(errs::Errorf("crypto: unknown blind-index field %q", field));
  return keyring_.BlindIndex(tenant, *known, value);
}

errs::Result<std::unique_ptr<StoreCipher>> NewStoreCipher(std::string_view master_key) {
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

}  // namespace kalvento::app
