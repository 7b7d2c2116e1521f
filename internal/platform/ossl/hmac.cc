#include "internal/platform/ossl/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "internal/platform/ossl/library_error.h"

namespace kalvento::ossl {
namespace {

struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter>;

// An HMAC-SHA256 context without a key, made once and never changed: every
// MAC starts from a copy of it, so neither the algorithm nor the digest is
// looked up again. Null when the library cannot provide them.
const EVP_MAC_CTX* KeylessHMAC() {
  static const EVP_MAC_CTX* const keyless = []() -> EVP_MAC_CTX* {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (mac == nullptr) return nullptr;
    MacCtx ctx(EVP_MAC_CTX_new(mac));
    EVP_MAC_free(mac);  // the context keeps its own reference
    if (!ctx) return nullptr;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(ctx.get(), params) != 1) return nullptr;
    return ctx.release();
  }();
  return keyless;
}

}  // namespace

std::string HMACSHA256(std::string_view key, std::string_view data) {
  std::string out(kSHA256Size, '\0');
  std::size_t len = 0;
  // A non-null pointer for the empty key: the library takes a null one as
  // "keep the current key".
  static const unsigned char kNoKey = 0;
  const auto* key_ptr = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  const EVP_MAC_CTX* keyless = KeylessHMAC();
  MacCtx ctx(keyless != nullptr ? EVP_MAC_CTX_dup(keyless) : nullptr);
  if (!ctx || EVP_MAC_init(ctx.get(), key_ptr, key.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1 ||
      EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, out.size()) !=
          1 ||
      len != kSHA256Size) {
    internal::LibraryPanic("hmac-sha256");
  }
  return out;
}

}  // namespace kalvento::ossl
