#pragma once

// Session tokens: "kv1." tokens of the installation's signer and "kvd1."
// tokens of the signers bound to one paired workstation. Tokens are
// self-contained; revocation goes through the session version and the idle
// tracker.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/authz/principal.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::ossl {
class HMACKey;
class SecretBytes;
}  // namespace kalvento::ossl

namespace kalvento::auth {
namespace internal {
struct OpenedSession;
}  // namespace internal

inline constexpr std::string_view kSessionPrefix = "kv1.";
inline constexpr std::string_view kDeviceSessionPrefix = "kvd1.";
inline constexpr std::size_t kMinKeySize = 32;
inline constexpr std::size_t kMaxSubjectSize = 64;
inline constexpr std::chrono::hours kDefaultSessionLifetime{24 * 30};
inline constexpr std::chrono::hours kMaxSessionLifetime{24 * 90};

// The claims a token is issued for.
struct Identity {
  std::string subject;  // 1 to 64 bytes
  authz::Scope scope = authz::Scope::kUnset;
  tenant::ID tenant;  // empty for the platform scope
  authz::Role role{};
  std::uint64_t version = 0;  // at least 1
};

// The first broken rule of an identity, on kErrUnusableSigner.
errs::Result<void> Validate(const Identity& identity);

// A verified token.
struct Session {
  std::string subject;
  authz::Scope scope = authz::Scope::kUnset;
  tenant::ID tenant;
  authz::Role role{};
  std::uint64_t version = 0;
  clock::Instant issued_at;  // UTC, whole seconds
  clock::Instant expires_at;

  // Whether version is not 0 and equals the session's.
  bool MatchesVersion(std::uint64_t version) const;
  // Nothing when MatchesVersion holds, else auth.session_invalidated with
  // kErrSessionRevoked as its cause.
  errs::Result<void> RequireVersion(std::uint64_t version) const;
  // A platform session binds only the platform identifier, a tenant session
  // only its own pharmacy; the empty identifier binds nothing.
  bool BindsTenant(const tenant::ID& t) const;
};

// A verified token and its ActivityKey: what a request's session check needs.
struct VerifiedToken {
  Session session;
  std::string activity_key;
};

// Settings of the session cookie, filled by the composition root.
struct CookieOptions {
  bool secure = false;
  std::chrono::nanoseconds lifetime{0};
};

class Signer;
// One construction setting; options apply in order and the first failure
// stops the construction.
using SignerOption = std::function<errs::Result<void>(Signer&)>;
// A clock of nullptr is refused.
SignerOption WithClock(clock::NowFunc now);
// Above zero and at most 90 days.
SignerOption WithLifetime(std::chrono::nanoseconds lifetime);

errs::Result<Signer> NewSigner(std::string_view key, const std::vector<SignerOption>& options = {});

// Immutable after construction; safe for any number of threads. Copies share
// the random source for device nonces.
class Signer {
 public:
  std::chrono::nanoseconds Lifetime() const { return lifetime_; }
  // The pharmacy a device-bound signer serves; empty for the installation's.
  const tenant::ID& DeviceTenant() const { return device_tenant_; }

  errs::Result<std::string> Issue(const Identity& identity) const;
  // Refusals are auth.required faults (cause kErrUnreadableToken with the
  // reason) and auth.session_expired; a device-bound signer refuses a
  // session of another pharmacy with the bare kErrUnreadableToken.
  errs::Result<Session> Verify(std::string_view token) const;
  // Verify, with the token's ActivityKey besides. A token this thread has
  // verified before under this signer is not opened again (its MAC, text
  // and claims give the same answer for the same bytes); its times are
  // checked against the clock on every call all the same.
  errs::Result<VerifiedToken> VerifyWithActivityKey(std::string_view token) const;
  // The same, shared with what this thread remembered for the token instead
  // of copied: the request that carries it holds it.
  errs::Result<std::shared_ptr<const VerifiedToken>> VerifyShared(std::string_view token) const;

  // Signers bound to one workstation of a pharmacy (and to one enrollment of
  // it): their "kvd1." tokens verify only under a signer derived from the
  // same inputs. Every refusal is kErrUnusableSigner itself.
  errs::Result<Signer> ForDevice(const tenant::ID& t, std::string_view device_id) const;
  errs::Result<Signer> ForEnrollment(const tenant::ID& t, std::string_view device_id,
                                     std::string_view enrollment_id) const;

 private:
  friend errs::Result<Signer> NewSigner(std::string_view key,
                                        const std::vector<SignerOption>& options);
  friend SignerOption WithClock(clock::NowFunc now);
  friend SignerOption WithLifetime(std::chrono::nanoseconds lifetime);
  struct Entropy;

  Signer();
  bool device_bound() const { return !device_tenant_.IsZero(); }
  // The token's MAC, text and claims, times unchecked.
  errs::Result<internal::OpenedSession> Open(std::string_view token) const;
  errs::Result<Signer> Derive(const tenant::ID& t, std::string_view device_id,
                              std::string_view enrollment_id) const;

  std::shared_ptr<const ossl::SecretBytes> key_;
  // The same key prepared for its MACs.
  std::shared_ptr<const ossl::HMACKey> mac_;
  std::chrono::nanoseconds lifetime_ = kDefaultSessionLifetime;
  clock::NowFunc now_;
  tenant::ID device_tenant_;
  std::shared_ptr<Entropy> entropy_;
  // Binds the per-thread memo of opened tokens to this key: copies share
  // it, every signer made by NewSigner gets its own.
  std::uint64_t generation_ = 0;
};

}  // namespace kalvento::auth
