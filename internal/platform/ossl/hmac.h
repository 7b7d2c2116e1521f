#pragma once

// HMAC-SHA256 (RFC 2104 over FIPS 180-4).

#include <openssl/types.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ossl/sha256.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::ossl {

// The 32-byte MAC of data under key (any length, the empty key included).
// A failing library is a programming error (errs::Panic), not a value.
std::string HMACSHA256(std::string_view key, std::string_view data);

// An HMAC-SHA256 key prepared once, for a key that signs or checks many
// messages: every MAC starts from the keyed state instead of padding and
// hashing the key again. The library holds the key in contexts it wipes when
// they are freed. Safe for any number of threads; each call takes a context
// of its own from a few kept for reuse.
class HMACKey {
 public:
  explicit HMACKey(std::string_view key);
  ~HMACKey();
  HMACKey(const HMACKey&) = delete;
  HMACKey& operator=(const HMACKey&) = delete;

  // The MAC of the parts one after the other, as HMACSHA256 of their
  // concatenation.
  std::string Sum(std::initializer_list<std::string_view> parts) const;

 private:
  EVP_MAC_CTX* Take() const;
  void Give(EVP_MAC_CTX* ctx) const;

  // Keyed, and only ever copied.
  EVP_MAC_CTX* keyed_;
  mutable sync::Mutex mu_;
  mutable std::vector<EVP_MAC_CTX*> spare_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::ossl
