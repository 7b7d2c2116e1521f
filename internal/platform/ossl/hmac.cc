#include "internal/platform/ossl/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "internal/platform/ossl/library_error.h"

namespace kalvento::ossl {

std::string HMACSHA256(std::string_view key, std::string_view data) {
  std::string out(kSHA256Size, '\0');
  std::size_t len = 0;
  // A non-null pointer for the empty key: the library refuses a null one.
  static const unsigned char kNoKey = 0;
  const void* key_ptr = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  if (EVP_Q_mac(nullptr, OSSL_MAC_NAME_HMAC, nullptr, "SHA256", nullptr, key_ptr, key.size(),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                reinterpret_cast<unsigned char*>(out.data()), out.size(), &len) == nullptr ||
      len != kSHA256Size) {
    internal::LibraryPanic("hmac-sha256");
  }
  return out;
}

}  // namespace kalvento::ossl
