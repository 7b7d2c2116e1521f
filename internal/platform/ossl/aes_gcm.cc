/*
 * Seals and opens messages with AES-256-GCM through OpenSSL's EVP interface. A sealed message is
 * the ciphertext followed by the tag, and both opening paths split it that way. Seal and
 * AES256GCM::Open set up a new context with the key on each call, while Opener loads the key once
 * into a context that GCMOpener::Open reuses, setting just the nonce. CheckSizes runs first in all
 * three, because the library calls take int lengths and a nonce without a length. A failed tag
 * check gives kErrAuthentication, and failures of the library itself give a LibraryError.
 */
#include "internal/platform/ossl/aes_gcm.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "internal/platform/ossl/library_error.h"

namespace kalvento::ossl {
namespace {

// Frees the context on every return path, the early error returns included.
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

errs::Result<void> CheckSizes(std::string_view nonce, std::size_t text, std::size_t aad) {
  if (nonce.size() != kGCMNonceSize) {
    return errs::Fail(
        errs::Errorf("ossl: aes-gcm: nonce must be %d bytes, got %d", kGCMNonceSize, nonce.size()));
  }
  // Makes the later casts to int lossless.
  if (text > INT_MAX || aad > INT_MAX) {
    return errs::Fail(errs::New("ossl: aes-gcm: message too large"));
  }
  return {};
}

// The cipher, looked up once instead of on every seal and open; null when
// the library cannot provide it.
const EVP_CIPHER* Cipher() {
  // Initialised once even when several threads arrive together, and kept for the life of the
  // process. A failed lookup is kept too, so it is not tried again.
  static const EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

}  // namespace

errs::Result<AES256GCM> AES256GCM::New(std::string_view key) {
  // The init calls receive the key as a bare pointer, so its length has to be settled here.
  if (key.size() != kAES256KeySize) {
    return errs::Fail(
        errs::Errorf("ossl: aes-gcm: key must be %d bytes, got %d", kAES256KeySize, key.size()));
  }
  return AES256GCM(SecretBytes(key));
}

errs::Result<std::string> AES256GCM::Seal(std::string_view nonce, std::string_view plaintext,
                                          std::string_view aad) const {
  KV_TRY(CheckSizes(nonce, plaintext.size(), aad.size()));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return errs::Fail(internal::LibraryError("aes-gcm seal"));
  int len = 0;
  // A null output pointer marks the data as additional: it is covered by the tag but not
  // encrypted. It has to go in before any plaintext.
  if (EVP_EncryptInit_ex2(ctx.get(), Cipher(), Bytes(key_.view()), Bytes(nonce), nullptr) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(aad),
                                         static_cast<int>(aad.size())) != 1)) {
    return errs::Fail(internal::LibraryError("aes-gcm seal"));
  }
  // GCM ciphertext is as long as the plaintext, so the tag starts at plaintext.size(). An empty
  // plaintext gives a result that is the tag alone.
  std::string out(plaintext.size() + kGCMTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), dst, &len, Bytes(plaintext),
                          static_cast<int>(plaintext.size())) != 1) {
      return errs::Fail(internal::LibraryError("aes-gcm seal"));
    }
    written = len;
  }
  // The tag exists only after the final step, so the order of these two calls matters.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + written, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGCMTagSize),
                          dst + plaintext.size()) != 1) {
    return errs::Fail(internal::LibraryError("aes-gcm seal"));
  }
  return out;
}

errs::Result<std::string> AES256GCM::Open(std::string_view nonce, std::string_view sealed,
                                          std::string_view aad) const {
  KV_TRY(CheckSizes(nonce, sealed.size(), aad.size()));
  // Input too short to hold a tag is reported just like a wrong tag.
  if (sealed.size() < kGCMTagSize) return errs::Fail(kErrAuthentication);
  std::string_view ciphertext = sealed.substr(0, sealed.size() - kGCMTagSize);
  // Copied because the control call below takes a non-const pointer.
  std::string tag(sealed.substr(ciphertext.size()));

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return errs::Fail(internal::LibraryError("aes-gcm open"));
  int len = 0;
  if (EVP_DecryptInit_ex2(ctx.get(), Cipher(), Bytes(key_.view()), Bytes(nonce), nullptr) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(aad),
                                         static_cast<int>(aad.size())) != 1)) {
    return errs::Fail(internal::LibraryError("aes-gcm open"));
  }
  // Until the final step succeeds, this buffer holds unverified plaintext, which is why the
  // failure paths after decryption wipe it before returning.
  std::string out(ciphertext.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  if (!ciphertext.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), dst, &len, Bytes(ciphertext),
                          static_cast<int>(ciphertext.size())) != 1) {
      Wipe(out);
      return errs::Fail(internal::LibraryError("aes-gcm open"));
    }
    written = len;
  }
  // The expected tag must be in place before the final step, which compares it with the computed
  // one.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGCMTagSize),
                          tag.data()) != 1) {
    Wipe(out);
    return errs::Fail(internal::LibraryError("aes-gcm open"));
  }
  if (EVP_DecryptFinal_ex(ctx.get(), dst + written, &len) != 1) {
    // A failed final step is the tag check; the queue may hold nothing.
    Wipe(out);
    ERR_clear_error();
    return errs::Fail(kErrAuthentication);
  }
  return out;
}

// Sets the cipher and key but no nonce, so the context cannot decrypt until GCMOpener::Open
// supplies one.
errs::Result<GCMOpener> AES256GCM::Opener() const {
  std::unique_ptr<void, GCMOpener::CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return errs::Fail(internal::LibraryError("aes-gcm open"));
  if (EVP_DecryptInit_ex2(static_cast<EVP_CIPHER_CTX*>(ctx.get()), Cipher(), Bytes(key_.view()),
                          nullptr, nullptr) != 1) {
    return errs::Fail(internal::LibraryError("aes-gcm open"));
  }
  return GCMOpener(std::move(ctx));
}

void GCMOpener::CtxDeleter::operator()(void* ctx) const {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx));
}

// Decrypts into the caller's string, whose capacity can be reused from message to message. Each
// call changes the one context, so calls on the same opener must not overlap. After a failed size
// check out is left as it was; after any later failure it is wiped and empty.
errs::Result<void> GCMOpener::Open(std::string_view nonce, std::string_view sealed,
                                   std::string_view aad, std::string& out) {
  KV_TRY(CheckSizes(nonce, sealed.size(), aad.size()));
  const auto fail = [&out](errs::Error err) -> errs::Result<void> {
    Wipe(out);
    out.clear();
    return errs::Fail(std::move(err));
  };
  if (sealed.size() < kGCMTagSize) return fail(kErrAuthentication);
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_.get());
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGCMTagSize);
  unsigned char tag[kGCMTagSize];
  std::memcpy(tag, sealed.data() + ciphertext.size(), kGCMTagSize);
  int len = 0;
  // The key stays; only the nonce is set again.
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, Bytes(nonce), nullptr) != 1 ||
      (!aad.empty() &&
       EVP_DecryptUpdate(ctx, nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) != 1)) {
    return fail(internal::LibraryError("aes-gcm open"));
  }
  out.resize(ciphertext.size());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  if (!ciphertext.empty()) {
    if (EVP_DecryptUpdate(ctx, dst, &len, Bytes(ciphertext), static_cast<int>(ciphertext.size())) !=
        1) {
      return fail(internal::LibraryError("aes-gcm open"));
    }
    written = len;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGCMTagSize), tag) != 1) {
    return fail(internal::LibraryError("aes-gcm open"));
  }
  if (EVP_DecryptFinal_ex(ctx, dst + written, &len) != 1) {
    // Drops what the failed check may have queued, so that it is not taken for the cause of a
    // later library error on this thread.
    ERR_clear_error();
    return fail(kErrAuthentication);
  }
  return {};
}

}  // namespace kalvento::ossl
