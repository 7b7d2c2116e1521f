/*
 * Creates, reads and writes P-256 private keys through OpenSSL's EVP_PKEY. Generated and parsed
 * keys both pass through OwnKey, so each ECPrivateKey holds a counted reference, and parsing also
 * checks the curve. The encoders let the library allocate the DER, copy it out and free it.
 */
#include "internal/platform/ossl/ecdsa.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>

#include "internal/platform/ossl/library_error.h"

namespace kalvento::ossl {
namespace {

// Takes over the caller's reference. Copies of an ECPrivateKey share this one key, which is freed
// with the last of them.
std::shared_ptr<EVP_PKEY> OwnKey(EVP_PKEY* key) {
  return std::shared_ptr<EVP_PKEY>(key, [](EVP_PKEY* k) { EVP_PKEY_free(k); });
}

bool IsP256(EVP_PKEY* key) {
  // The EC type covers every curve, so the group name has to be compared as well.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) !=
      1) {
    return false;
  }
  return std::strcmp(group, SN_X9_62_prime256v1) == 0;
}

}  // namespace

errs::Result<ECPrivateKey> ECPrivateKey::GenerateP256() {
  EVP_PKEY* key = EVP_EC_gen(SN_X9_62_prime256v1);
  if (key == nullptr) return errs::Fail(internal::LibraryError("ecdsa: generate P-256 key"));
  return ECPrivateKey(OwnKey(key));
}

errs::Result<ECPrivateKey> ECPrivateKey::ParsePKCS8(std::string_view der) {
  // The upper bound keeps the cast to long below lossless, even where long is 32 bits.
  if (der.empty() || der.size() > INT_MAX) {
    return errs::Fail(errs::New("ossl: ecdsa: empty or oversized PKCS#8 key"));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) return errs::Fail(internal::LibraryError("ecdsa: parse PKCS#8"));
  // Parsing moves p past the bytes it used. With one stray byte after a 138-byte key, p stops at
  // 138 while the end is 139, so whole is false.
  const bool whole = p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (key == nullptr) return errs::Fail(internal::LibraryError("ecdsa: PKCS#8 key"));
  // Owned before the two checks below, so that their early returns free the key.
  auto owned = OwnKey(key);
  if (!whole) return errs::Fail(errs::New("ossl: ecdsa: trailing data after PKCS#8 key"));
  if (!IsP256(key)) return errs::Fail(errs::New("ossl: ecdsa: not a P-256 key"));
  return ECPrivateKey(std::move(owned));
}

errs::Result<SecretBytes> ECPrivateKey::MarshalPKCS8() const {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_.get());
  if (info == nullptr) return errs::Fail(internal::LibraryError("ecdsa: PKCS#8"));
  unsigned char* der = nullptr;
  // Given a null pointer, the library allocates the buffer itself, and it must be freed here.
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (n <= 0) return errs::Fail(internal::LibraryError("ecdsa: encode PKCS#8"));
  SecretBytes out(
      std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)));
  // Wiped as well as freed, because it holds the private key in the clear.
  OPENSSL_clear_free(der, static_cast<std::size_t>(n));
  return out;
}

std::string ECPrivateKey::PublicKeyDER() const {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key_.get(), &der);
  // The return type has no room for an error, so a failure to encode ends in a panic.
  if (n <= 0) internal::LibraryPanic("ecdsa: encode public key");
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace kalvento::ossl
