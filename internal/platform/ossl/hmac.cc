#include "internal/platform/ossl/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <utility>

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

// A context holding `key`, ready for a message.
MacCtx KeyedHMAC(std::string_view key) {
  // A non-null pointer for the empty key: the library takes a null one as
  // "keep the current key".
  static const unsigned char kNoKey = 0;
  const auto* key_ptr = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  const EVP_MAC_CTX* keyless = KeylessHMAC();
  MacCtx ctx(keyless != nullptr ? EVP_MAC_CTX_dup(keyless) : nullptr);
  if (!ctx || EVP_MAC_init(ctx.get(), key_ptr, key.size(), nullptr) != 1) {
    internal::LibraryPanic("hmac-sha256");
  }
  return ctx;
}

// Feeds the parts to a keyed context and finishes the MAC; false when the
// library fails.
bool Finish(EVP_MAC_CTX* ctx, std::initializer_list<std::string_view> parts, std::string& out) {
  out.assign(kSHA256Size, '\0');
  for (std::string_view part : parts) {
    if (EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(part.data()), part.size()) !=
        1) {
      return false;
    }
  }
  std::size_t len = 0;
  return EVP_MAC_final(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, out.size()) == 1 &&
         len == kSHA256Size;
}

// Contexts kept for reuse; more callers at once each get a fresh copy.
constexpr std::size_t kSpareContexts = 8;

}  // namespace

std::string HMACSHA256(std::string_view key, std::string_view data) {
  MacCtx ctx = KeyedHMAC(key);
  std::string out;
  if (!Finish(ctx.get(), {data}, out)) internal::LibraryPanic("hmac-sha256");
  return out;
}

HMACKey::HMACKey(std::string_view key) : keyed_(KeyedHMAC(key).release()) {}

HMACKey::~HMACKey() {
  sync::MutexLock lock(mu_);
  for (EVP_MAC_CTX* ctx : spare_) EVP_MAC_CTX_free(ctx);
  EVP_MAC_CTX_free(keyed_);
}

EVP_MAC_CTX* HMACKey::Take() const {
  {
    sync::MutexLock lock(mu_);
    if (!spare_.empty()) {
      EVP_MAC_CTX* ctx = spare_.back();
      spare_.pop_back();
      return ctx;
    }
  }
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(keyed_);
  if (ctx == nullptr) internal::LibraryPanic("hmac-sha256");
  return ctx;
}

void HMACKey::Give(EVP_MAC_CTX* ctx) const {
  {
    sync::MutexLock lock(mu_);
    if (spare_.size() < kSpareContexts) {
      spare_.push_back(ctx);
      return;
    }
  }
  EVP_MAC_CTX_free(ctx);
}

std::string HMACKey::Sum(std::initializer_list<std::string_view> parts) const {
  EVP_MAC_CTX* ctx = Take();
  std::string out;
  // A null key starts the next MAC from the key the context already holds.
  if (EVP_MAC_init(ctx, nullptr, 0, nullptr) != 1 || !Finish(ctx, parts, out)) {
    EVP_MAC_CTX_free(ctx);
    internal::LibraryPanic("hmac-sha256");
  }
  Give(ctx);
  return out;
}

}  // namespace kalvento::ossl
