#pragma once

// ECDSA keys on the NIST P-256 curve: generation from the system's secure
// random source and the PKCS#8 form of the private key.

#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

struct evp_pkey_st;

namespace kalvento::ossl {

class ECPrivateKey {
 public:
  // A new key; its randomness comes from the system's secure random source.
  static errs::Result<ECPrivateKey> GenerateP256();
  // A PKCS#8 DER private key, which must be an unencrypted P-256 key.
  static errs::Result<ECPrivateKey> ParsePKCS8(std::string_view der);

  // The unencrypted PKCS#8 DER form (secret: wiped when dropped).
  errs::Result<SecretBytes> MarshalPKCS8() const;
  // The DER SubjectPublicKeyInfo of the public half.
  std::string PublicKeyDER() const;

  // The library's key, for this component's certificate code.
  evp_pkey_st* native() const { return key_.get(); }

  friend std::ostream& operator<<(std::ostream& os, const ECPrivateKey&) {
    return os << SecretBytes::kRedacted;
  }

 private:
  explicit ECPrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace kalvento::ossl
