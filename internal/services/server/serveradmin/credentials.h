#pragma once

// The server administrator's password: one argon2id record in the platform
// scope, created once during the server's set-up, checked at sign-in and
// replaced by a password change. Whether the record exists also says
// whether the installation still needs its set-up.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/store.h"

namespace kalvento::serveradmin {

// The one user name of the console, compared byte for byte.
inline constexpr std::string_view kUserName = "admin";
// The record in "settings" of the platform scope.
inline constexpr std::string_view kSettingsCollection = "settings";
inline constexpr std::string_view kCredentialID = "server-administrator";

// The fixed argon2id parameters, as the stored record names them.
inline constexpr std::string_view kParameterHead = "$argon2id$v=19$m=19456,t=2,p=1$";
inline constexpr std::uint32_t kMemoryKiB = 19456;
inline constexpr std::uint32_t kPasses = 2;
inline constexpr std::uint32_t kLanes = 1;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kHashSize = 32;
// Head, 22 characters of salt, "$", 43 characters of hash.
inline constexpr std::size_t kPayloadSize = 97;
static_assert(kParameterHead.size() == 31);

// Limits of a password anywhere: stored, checked or changed.
inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr std::size_t kMaxPasswordCharacters = 256;
inline constexpr std::size_t kMinPasswordCharacters = 12;

// internal.unavailable, without parameters or cause.
errs::Error Unavailable();

// Secure random bytes: exactly n on success; fewer is a failed read.
using Entropy = std::function<errs::Result<std::string>(std::size_t n)>;

// The password rules of a password that is to be stored: validation.failed
// with one fault on the field "password" (validation.too_long with
// maxLength, validation.malformed, validation.too_short with minLength, or
// auth.password_policy_violated for a folded match with a refused password).
errs::Result<void> CheckPasswordPolicy(std::string_view password);

// Whether the administrator credential is still missing. The store's
// runtime refusal is passed up unchanged; a damaged record and any other
// store failure are internal.unavailable (keeping only the cancellation
// and deadline of the cause).
errs::Result<bool> ReadRequired(const ctx::Context& c, store::Store* st);

// Operations on the credential over one store (the shared one, or the store
// an InTx function was handed: then every write joins that transaction).
// Built afresh for each operation; only reads of the entropy source are
// serialised. No fault, parameter or log line ever carries a password.
class Credentials {
 public:
  Credentials(store::Store* st, Entropy entropy)
      : st_(st), has_entropy_(entropy != nullptr), entropy_(std::move(entropy)) {}
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // ReadRequired over the store; internal.unavailable without a store or
  // entropy source.
  errs::Result<bool> Required(const ctx::Context& c) const;
  // Stores the first credential: the policy's fault, Required's failure,
  // setup.already_completed when a credential exists or a concurrent
  // creation won, internal.unavailable otherwise.
  errs::Result<void> Initialize(const ctx::Context& c, std::string_view password);
  // Nothing when the pair is the administrator's; auth.invalid_credentials
  // for a wrong name or password, an unusable password or no credential.
  errs::Result<void> Verify(const ctx::Context& c, std::string_view user,
                            std::string_view password);
  // Replaces the password under the version read: the policy's fault for the
  // new one; auth.invalid_credentials for an unusable or wrong current
  // password, a missing credential, or a record that changed meanwhile.
  errs::Result<void> Change(const ctx::Context& c, std::string_view current, std::string_view next);

 private:
  // A fresh salt, read under the entropy lock.
  errs::Result<ossl::SecretBytes> Salt(const ctx::Context& c);
  bool Usable() const { return st_ != nullptr && has_entropy_; }

  store::Store* st_ = nullptr;
  const bool has_entropy_;
  sync::Mutex entropy_mu_;
  Entropy entropy_ KV_GUARDED_BY(entropy_mu_);
};

}  // namespace kalvento::serveradmin
