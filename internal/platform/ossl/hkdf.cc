/*
 * Derives key material with OpenSSL's HKDF over SHA-256. The length is checked first, then a
 * parameter list pointing at the caller's bytes is built and passed to a single derive call. The
 * result leaves as SecretBytes.
 */
#include "internal/platform/ossl/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <string>
#include <utility>

#include "internal/platform/ossl/library_error.h"

namespace kalvento::ossl {
namespace {

struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxDeleter {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// OSSL_PARAM takes a non-const pointer even for inputs; the derivation only reads through it.
void* Octets(std::string_view bytes) { return const_cast<char*>(bytes.data()); }

}  // namespace

errs::Result<SecretBytes> HKDFSHA256(std::string_view ikm, std::string_view salt,
                                     std::string_view info, std::size_t length) {
  if (length == 0 || length > kHKDFSHA256MaxLength) {
    return errs::Fail(errs::Errorf("ossl: hkdf: output length %d out of range", length));
  }
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return errs::Fail(internal::LibraryError("hkdf"));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return errs::Fail(internal::LibraryError("hkdf"));

  // An array, since the parameter wants a mutable char pointer. The length 0 below makes the
  // library measure the string itself.
  char digest[] = "SHA256";
  // Room for digest, key, salt, info and the end marker. With salt and info both empty, the marker
  // lands at index 2.
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, Octets(ikm), ikm.size());
  // Left out, the salt defaults to the RFC's all-zero salt and the info to
  // nothing, which is what empty values mean here.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, Octets(salt), salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, Octets(info), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();

  std::string out(length, '\0');
  if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) !=
      1) {
    // The buffer is still a plain string and may hold part of the output, so it is wiped before
    // returning.
    Wipe(out);
    return errs::Fail(internal::LibraryError("hkdf"));
  }
  return SecretBytes::Adopt(std::move(out));
}

}  // namespace kalvento::ossl
