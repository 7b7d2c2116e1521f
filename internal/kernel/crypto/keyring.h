#pragma once

// The keys one process can use: the primary master key, which seals and
// computes blind-index tokens, and any retired keys kept for opening old
// envelopes.
//
// KVE2 envelope: "KVE2:" followed by the unpadded base64url text of
//   key id (8) | nonce (12) | AES-256-GCM ciphertext (n) | tag (16)
// with associated data binding the tenant, the purpose and the caller's
// context, so an envelope opens only where it was sealed.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/crypto/derived_keys.h"
#include "internal/kernel/crypto/field.h"
#include "internal/kernel/crypto/master_key.h"
#include "internal/kernel/crypto/purpose.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/aes_gcm.h"

namespace kalvento::crypto {

inline constexpr std::string_view kEnvelopePrefix = "KVE2:";
// Key id, nonce and tag: the body of an envelope with an empty payload.
inline constexpr std::size_t kMinEnvelopeBody = 36;

class Keyring;
class EnvelopeOpener;
errs::Result<Keyring> NewKeyring(std::shared_ptr<const MasterKey> primary,
                                 const std::vector<std::shared_ptr<const MasterKey>>& retired = {});

// Immutable but for its cache of derived data keys, which copies share;
// safe to use from any number of threads at once.
class Keyring {
 public:
  const std::shared_ptr<const MasterKey>& Primary() const { return primary_; }
  // The key with this id, primary or retired.
  std::shared_ptr<const MasterKey> Key(const KeyID& id) const;

  // Seals the payload under the primary key for tenant, purpose and context
  // (empty context = no context). Each call uses a fresh random nonce.
  errs::Result<std::string> SealIn(const tenant::ID& tenant, Purpose purpose,
                                   std::string_view context, std::string_view payload) const;
  errs::Result<std::string> Seal(const tenant::ID& tenant, Purpose purpose,
                                 std::string_view payload) const {
    return SealIn(tenant, purpose, "", payload);
  }

  // Opens an envelope with the key it names. Anything but the tenant, purpose
  // and context it was sealed with, or a changed byte, gives
  // kErrDecryptionFailed itself.
  errs::Result<std::string> OpenIn(const tenant::ID& tenant, Purpose purpose,
                                   std::string_view context, std::string_view envelope) const;
  errs::Result<std::string> Open(const tenant::ID& tenant, Purpose purpose,
                                 std::string_view envelope) const {
    return OpenIn(tenant, purpose, "", envelope);
  }

  // An opener of many envelopes of one tenant, purpose and context, which
  // frames the associated data once and prepares each key's cipher once.
  errs::Result<EnvelopeOpener> OpenerIn(const tenant::ID& tenant, Purpose purpose,
                                        std::string_view context) const;

  // The 32-hex-digit token of the normalised value for the tenant and field,
  // always under the primary key.
  errs::Result<std::string> BlindIndex(const tenant::ID& tenant, Field field,
                                       std::string_view value) const;

  // Wipes the cached data keys; later calls derive them again.
  void WipeDerivedKeys() const { derived_->Wipe(); }
  std::size_t DerivedKeyCount() const { return derived_->size(); }

 private:
  friend errs::Result<Keyring> NewKeyring(
      std::shared_ptr<const MasterKey> primary,
      const std::vector<std::shared_ptr<const MasterKey>>& retired);
  friend class EnvelopeOpener;
  Keyring() = default;

  std::shared_ptr<const MasterKey> primary_;
  std::map<KeyID, std::shared_ptr<const MasterKey>> by_id_;
  std::shared_ptr<DerivedKeys> derived_ = std::make_shared<DerivedKeys>();
};

// Keyring::OpenIn for envelope after envelope, on one thread.
class EnvelopeOpener {
 public:
  // The plaintext into out (replacing what it held); the failures of
  // Keyring::OpenIn.
  errs::Result<void> Open(std::string_view envelope, std::string& out);

 private:
  friend class Keyring;
  EnvelopeOpener(Keyring ring, tenant::ID tenant, Purpose purpose, std::string aad)
      : ring_(std::move(ring)),
        tenant_(std::move(tenant)),
        purpose_(purpose),
        aad_(std::move(aad)) {}

  Keyring ring_;
  tenant::ID tenant_;
  Purpose purpose_;
  std::string aad_;
  // The cipher of the key the last envelope named.
  std::optional<KeyID> key_;
  std::optional<ossl::GCMOpener> cipher_;
  // The decoded envelope of the last Open, its memory reused.
  std::string body_;
};

// The id of the key that sealed the envelope, read without opening it.
errs::Result<KeyID> EnvelopeKeyID(std::string_view envelope);

}  // namespace kalvento::crypto
