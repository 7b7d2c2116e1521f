#include "internal/platform/ossl/secret.h"

#include <openssl/crypto.h>

#include <utility>

namespace kalvento::ossl {

void Wipe(void* data, std::size_t n) {
  if (data != nullptr && n > 0) OPENSSL_cleanse(data, n);
}

void Wipe(std::string& bytes) {
  // Growing within the capacity never reallocates, so this reaches the bytes
  // beyond size() as well (short strings keep theirs in the object itself).
  bytes.resize(bytes.capacity());
  Wipe(bytes.data(), bytes.size());
  bytes.clear();
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes::SecretBytes(std::string_view bytes) : bytes_(bytes) {}

SecretBytes SecretBytes::Adopt(std::string&& bytes) {
  SecretBytes s;
  s.bytes_ = std::move(bytes);
  // A moved short string leaves its characters behind in the source object.
  Wipe(bytes);
  return s;
}

SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  Wipe(other.bytes_);
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    Wipe(bytes_);
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Wipe(bytes_);
    bytes_ = std::move(other.bytes_);
    Wipe(other.bytes_);
  }
  return *this;
}

SecretBytes::~SecretBytes() { Wipe(bytes_); }

}  // namespace kalvento::ossl
