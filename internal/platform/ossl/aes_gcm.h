#pragma once

// AES-256 in GCM mode with the standard 12-byte nonce and 16-byte tag.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::ossl {

inline constexpr std::size_t kAES256KeySize = 32;
inline constexpr std::size_t kGCMNonceSize = 12;
inline constexpr std::size_t kGCMTagSize = 16;

// The one failure of opening a sealed message that is not authentic: wrong
// key, nonce or associated data, or changed or cut bytes.
inline const errs::Error kErrAuthentication = errs::New("ossl: message authentication failed");

class GCMOpener;

class AES256GCM {
 public:
  // Refuses a key that is not kAES256KeySize bytes. The key is copied.
  static errs::Result<AES256GCM> New(std::string_view key);

  // The ciphertext of the plaintext followed by the tag. The nonce must be
  // kGCMNonceSize bytes and must never be used twice with the same key.
  errs::Result<std::string> Seal(std::string_view nonce, std::string_view plaintext,
                                 std::string_view aad) const;
  // The plaintext of ciphertext-and-tag, or kErrAuthentication; nothing of
  // the plaintext is returned on failure.
  errs::Result<std::string> Open(std::string_view nonce, std::string_view sealed,
                                 std::string_view aad) const;
  // An opener of many messages under this key, whose key schedule is made
  // once.
  errs::Result<GCMOpener> Opener() const;

 private:
  explicit AES256GCM(SecretBytes key) : key_(std::move(key)) {}
  SecretBytes key_;
};

// Opens message after message under one key, on one thread: the cipher
// context keeps the expanded key, and each message sets only its nonce.
class GCMOpener {
 public:
  // The plaintext of ciphertext-and-tag into out (replacing what it held),
  // or kErrAuthentication with out emptied and wiped.
  errs::Result<void> Open(std::string_view nonce, std::string_view sealed, std::string_view aad,
                          std::string& out);

 private:
  friend class AES256GCM;
  struct CtxDeleter {
    void operator()(void* ctx) const;
  };
  explicit GCMOpener(std::unique_ptr<void, CtxDeleter> ctx) : ctx_(std::move(ctx)) {}
  std::unique_ptr<void, CtxDeleter> ctx_;
};

}  // namespace kalvento::ossl
