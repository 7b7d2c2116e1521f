/*
 * Seals payloads into text envelopes and opens them again with a set of master keys. Sealing uses
 * the primary key; opening looks the key up by the ID inside the envelope, so envelopes under
 * retired keys still open. Tenant and purpose enter both the derived data key and the associated
 * data, a context only the latter, so opening must be given the same three as sealing.
 */
#include "internal/kernel/crypto/keyring.h"

#include "internal/kernel/crypto/errors.h"
#include "internal/kernel/crypto/fields.h"
#include "internal/kernel/crypto/labels.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/aes_gcm.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::crypto {
namespace {

// The body is the key ID, the nonce, then the ciphertext with its tag. SealIn writes this order
// and both ways of opening slice by these offsets, so they have to change together.
constexpr std::size_t kNonceOffset = KeyID::kSize;
constexpr std::size_t kCiphertextOffset = kNonceOffset + ossl::kGCMNonceSize;
// Ties the minimum length to the layout; the shortest body is that of an empty payload.
static_assert(kCiphertextOffset + ossl::kGCMTagSize == kMinEnvelopeBody);

// The binary body of an envelope into body (reusing its memory).
errs::Result<void> DecodeEnvelopeTo(std::string_view envelope, std::string& body) {
  if (!envelope.starts_with(kEnvelopePrefix)) {
    return errs::Fail(
        errs::Errorf("%w: missing %q prefix", kErrMalformedEnvelope, kEnvelopePrefix));
  }
  // Lenient: line breaks that mail or editors put into long texts are skipped.
  auto decoded =
      encoding::kRawURLBase64.DecodeLenientTo(envelope.substr(kEnvelopePrefix.size()), body);
  if (!decoded) {
    return errs::Fail(errs::Errorf("%w: %v", kErrMalformedEnvelope, decoded.error()));
  }
  // This check is what lets callers take the key ID and the nonce out of the body without looking
  // at its length.
  if (body.size() < kMinEnvelopeBody) {
    return errs::Fail(errs::Errorf("%w: %d bytes, need at least %d", kErrMalformedEnvelope,
                                   body.size(), kMinEnvelopeBody));
  }
  return {};
}

// The binary body of an envelope.
errs::Result<std::string> DecodeEnvelope(std::string_view envelope) {
  std::string body;
  KV_TRY(DecodeEnvelopeTo(envelope, body));
  return body;
}

// Framed (label, tenant, purpose[, context]); an empty context is no context.
errs::Result<std::string> AssociatedData(const tenant::ID& tenant, Purpose purpose,
                                         std::string_view context) {
  // An empty context is left out, not framed as an empty field: that would add two zero bytes, and
  // envelopes sealed without a context would fail authentication.
  if (context.empty()) {
    return EncodeFields({labels::kAssociatedData, tenant.String(), purpose.String()});
  }
  return EncodeFields({labels::kAssociatedData, tenant.String(), purpose.String(), context});
}

errs::Result<ossl::AES256GCM> DataCipher(DerivedKeys& derived, const MasterKey& key,
                                         const tenant::ID& tenant, Purpose purpose) {
  // The shared pointer keeps the key's bytes alive while the cipher is set up, even if the cache
  // is wiped meanwhile.
  KV_ASSIGN_OR_RETURN(auto data_key, derived.Get(key, tenant, purpose));
  auto aead = ossl::AES256GCM::New(data_key->view());
  if (!aead) return errs::Fail(errs::Errorf("crypto: aes: %w", aead.error()));
  return std::move(*aead);
}

}  // namespace

// The primary goes into the map along with the retired keys, so opening finds either by ID. Of two
// keys with the same ID the later one stays in the map; primary_ is the key passed as primary in
// any case.
errs::Result<Keyring> NewKeyring(std::shared_ptr<const MasterKey> primary,
                                 const std::vector<std::shared_ptr<const MasterKey>>& retired) {
  if (!primary) return errs::Fail(kErrNoPrimaryKey);
  Keyring ring;
  ring.by_id_[primary->ID()] = primary;
  for (std::size_t i = 0; i < retired.size(); ++i) {
    if (!retired[i]) {
      return errs::Fail(errs::Errorf("%w: retired key %d is missing", kErrNoPrimaryKey, i));
    }
    ring.by_id_[retired[i]->ID()] = retired[i];
  }
  ring.primary_ = std::move(primary);
  return ring;
}

// Null for an ID the ring does not hold; both ways of opening turn that into kErrUnknownKey.
std::shared_ptr<const MasterKey> Keyring::Key(const KeyID& id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

errs::Result<std::string> Keyring::SealIn(const tenant::ID& tenant, Purpose purpose,
                                          std::string_view context,
                                          std::string_view payload) const {
  KV_ASSIGN_OR_RETURN(ossl::AES256GCM aead, DataCipher(*derived_, *primary_, tenant, purpose));
  KV_ASSIGN_OR_RETURN(std::string aad, AssociatedData(tenant, purpose, context));
  // Each envelope needs its own nonce: GCM loses its protection when one repeats under the same
  // key, and a tenant and purpose keep the same data key from call to call.
  auto nonce = ossl::RandomBytes(ossl::kGCMNonceSize);
  if (!nonce) return errs::Fail(errs::Errorf("crypto: reading nonce: %w", nonce.error()));
  auto sealed = aead.Seal(*nonce, payload, aad);
  if (!sealed) return errs::Fail(errs::Errorf("crypto: gcm: %w", sealed.error()));

  // The key ID and the nonce stay unencrypted in the body because opening needs both before it can
  // decrypt.
  const auto& id = primary_->ID().bytes();
  std::string body(reinterpret_cast<const char*>(id.data()), id.size());
  body += *nonce;
  body += *sealed;
  std::string out(kEnvelopePrefix);
  out += encoding::kRawURLBase64.Encode(body);
  return out;
}

errs::Result<std::string> Keyring::OpenIn(const tenant::ID& tenant, Purpose purpose,
                                          std::string_view context,
                                          std::string_view envelope) const {
  KV_ASSIGN_OR_RETURN(std::string body, DecodeEnvelope(envelope));
  // Nothing is authenticated yet at this point. An altered ID leads either to an unknown key or to
  // a different one, under which the tag does not match.
  const KeyID id = KeyID::FromBytes(body);
  std::shared_ptr<const MasterKey> key = Key(id);
  if (!key) return errs::Fail(errs::Errorf("%w: key %s", kErrUnknownKey, id.String()));
  KV_ASSIGN_OR_RETURN(ossl::AES256GCM aead, DataCipher(*derived_, *key, tenant, purpose));
  KV_ASSIGN_OR_RETURN(std::string aad, AssociatedData(tenant, purpose, context));

  std::string_view view(body);
  auto opened = aead.Open(view.substr(kNonceOffset, ossl::kGCMNonceSize),
                          view.substr(kCiphertextOffset), aad);
  if (!opened) {
    // A wrong tenant, purpose or context and changed bytes all end in this one sentinel; other
    // cipher errors keep their cause.
    if (errs::Is(opened.error(), ossl::kErrAuthentication)) {
      return errs::Fail(kErrDecryptionFailed);
    }
    return errs::Fail(errs::Errorf("crypto: gcm: %w", opened.error()));
  }
  return opened;
}

// The associated data is computed once for all envelopes, so an over-long context is refused here
// and not at the first Open.
errs::Result<EnvelopeOpener> Keyring::OpenerIn(const tenant::ID& tenant, Purpose purpose,
                                               std::string_view context) const {
  KV_ASSIGN_OR_RETURN(std::string aad, AssociatedData(tenant, purpose, context));
  return EnvelopeOpener(*this, tenant, purpose, std::move(aad));
}

// Opens a series of envelopes of one tenant, purpose and context. The cipher is set up again only
// when the key ID differs from the one before, so a run under one key pays for it once. Members
// change without a lock, so an opener serves one thread at a time.
errs::Result<void> EnvelopeOpener::Open(std::string_view envelope, std::string& out) {
  // The ciphertext, not a secret: its buffer is kept for the next envelope.
  KV_TRY(DecodeEnvelopeTo(envelope, body_));
  const KeyID id = KeyID::FromBytes(body_);
  if (!key_ || !(*key_ == id)) {
    // Both are cleared before the lookup and key_ is set last, so a failure leaves no cipher of
    // another key behind and the next envelope starts the setup again.
    cipher_.reset();
    key_.reset();
    std::shared_ptr<const MasterKey> key = ring_.Key(id);
    if (!key) return errs::Fail(errs::Errorf("%w: key %s", kErrUnknownKey, id.String()));
    KV_ASSIGN_OR_RETURN(ossl::AES256GCM aead, DataCipher(*ring_.derived_, *key, tenant_, purpose_));
    auto cipher = aead.Opener();
    if (!cipher) return errs::Fail(errs::Errorf("crypto: gcm: %w", cipher.error()));
    cipher_.emplace(*std::move(cipher));
    key_ = id;
  }
  std::string_view view(body_);
  auto opened = cipher_->Open(view.substr(kNonceOffset, ossl::kGCMNonceSize),
                              view.substr(kCiphertextOffset), aad_, out);
  if (!opened) {
    if (errs::Is(opened.error(), ossl::kErrAuthentication)) {
      return errs::Fail(kErrDecryptionFailed);
    }
    return errs::Fail(errs::Errorf("crypto: gcm: %w", opened.error()));
  }
  return {};
}

// Needs no keyring and authenticates nothing: the result is the key an envelope claims, not proof
// that it would open.
errs::Result<KeyID> EnvelopeKeyID(std::string_view envelope) {
  KV_ASSIGN_OR_RETURN(std::string body, DecodeEnvelope(envelope));
  return KeyID::FromBytes(body);
}

}  // namespace kalvento::crypto
