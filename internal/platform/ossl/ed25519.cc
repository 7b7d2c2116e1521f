/*
 * Signs, verifies and derives public keys with OpenSSL's Ed25519 from raw bytes. Signing and
 * deriving both build their key from the seed in EdPrivateKey, while verifying builds one from the
 * public bytes. Keys and contexts live for one call, held by owning pointers, so nothing is shared
 * between calls. A signature that does not verify is a plain false, not an error.
 */
#include "internal/platform/ossl/ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "internal/platform/ossl/library_error.h"
#include "internal/platform/ossl/random.h"

namespace kalvento::ossl {
namespace {

struct EdKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct EdMDFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using EdKeyPtr = std::unique_ptr<EVP_PKEY, EdKeyFree>;
using EdMDPtr = std::unique_ptr<EVP_MD_CTX, EdMDFree>;

const unsigned char* EdBytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

errs::Result<EdKeyPtr> EdPrivateKey(const SecretBytes& seed) {
  // Checked here so that a wrong length is reported with both sizes instead of as a library error.
  if (seed.size() != kEd25519SeedSize) {
    return errs::Fail(
        errs::Errorf("ossl: ed25519: seed is %d bytes, want %d", seed.size(), kEd25519SeedSize));
  }
  EdKeyPtr key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, EdBytes(seed.view()), seed.size()));
  if (!key) return errs::Fail(internal::LibraryError("ed25519: private key"));
  return key;
}

}  // namespace

bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  EdKeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, EdBytes(public_key),
                                           public_key.size()));
  if (!key) {
    // An entry left in the thread's error queue could be mistaken for the failure of a later,
    // unrelated call.
    errs::Error drained = internal::LibraryError("ed25519: public key");  // clears the queue
    return false;
  }
  EdMDPtr md(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing. A failure here says
  // nothing about the signature, so it panics; returning false would pass for a bad signature.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    internal::LibraryPanic("ed25519: verify init");
  }
  const int ok = EVP_DigestVerify(md.get(), EdBytes(signature), signature.size(), EdBytes(message),
                                  message.size());
  // The library may return 0 or a negative value on failure, so only 1 counts as verified.
  if (ok != 1) {
    errs::Error drained = internal::LibraryError("ed25519: verify");  // clears the queue
    return false;
  }
  return true;
}

errs::Result<std::string> Ed25519Sign(const SecretBytes& seed, std::string_view message) {
  // A seed of the wrong length returns from here with EdPrivateKey's error.
  KV_ASSIGN_OR_RETURN(EdKeyPtr key, EdPrivateKey(seed));
  EdMDPtr md(EVP_MD_CTX_new());
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return errs::Fail(internal::LibraryError("ed25519: sign init"));
  }
  std::string out(kEd25519SignatureSize, '\0');
  std::size_t len = out.size();
  // The whole message goes in one call, as Ed25519 has no incremental update here. On entry len is
  // the room in out, and on return the bytes written, which must be exactly 64.
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(out.data()), &len, EdBytes(message),
                     message.size()) != 1 ||
      len != kEd25519SignatureSize) {
    return errs::Fail(internal::LibraryError("ed25519: sign"));
  }
  return out;
}

errs::Result<std::string> Ed25519PublicKey(const SecretBytes& seed) {
  KV_ASSIGN_OR_RETURN(EdKeyPtr key, EdPrivateKey(seed));
  std::string out(kEd25519PublicKeySize, '\0');
  // Again the room on entry and the length written on return.
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len) !=
          1 ||
      len != kEd25519PublicKeySize) {
    return errs::Fail(internal::LibraryError("ed25519: public key"));
  }
  return out;
}

errs::Result<SecretBytes> Ed25519GenerateSeed() {
  KV_ASSIGN_OR_RETURN(std::string seed, RandomBytes(kEd25519SeedSize));
  // Moved into SecretBytes, so callers get the seed in the type that the signing functions take.
  return SecretBytes::Adopt(std::move(seed));
}

}  // namespace kalvento::ossl
