#include "internal/kernel/auth/signer.h"

#include <mutex>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/activity.h"
#include "internal/kernel/auth/errors.h"
#include "internal/kernel/auth/labels.h"
#include "internal/kernel/auth/opened_tokens.h"
#include "internal/kernel/auth/token_text.h"
#include "internal/platform/ossl/hmac.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::auth {
namespace {

constexpr std::uint8_t kPayloadVersion = 1;
constexpr std::size_t kPayloadHead = 29;  // everything but subject and tenant
constexpr std::size_t kDeviceNonceSize = 32;

// Wire codes of scope and role; the unset scope and role 0 have none.
bool ScopeWire(authz::Scope scope) {
  return scope == authz::Scope::kPlatform || scope == authz::Scope::kTenant;
}
bool RoleWire(authz::Role role) {
  return role == authz::Role::kAdmin || role == authz::Role::kPharmacist;
}

errs::Result<std::string> EncodeSessionPayload(const Identity& id, std::int64_t issued,
                                               std::int64_t expires) {
  if (!ScopeWire(id.scope)) {
    return errs::Fail(
        errs::Errorf("%w: scope %v has no wire code", kErrUnusableSigner, authz::String(id.scope)));
  }
  if (!RoleWire(id.role)) {
    return errs::Fail(
        errs::Errorf("%w: role %v has no wire code", kErrUnusableSigner, authz::String(id.role)));
  }
  if (id.subject.size() > kMaxSubjectSize) {
    return errs::Fail(
        errs::Errorf("%w: subject is %d bytes", kErrUnusableSigner, id.subject.size()));
  }
  const std::string& t = id.tenant.String();
  if (t.size() > kMaxSubjectSize) {
    return errs::Fail(errs::Errorf("%w: tenant is %d bytes", kErrUnusableSigner, t.size()));
  }
  std::string out;
  out.reserve(kPayloadHead + id.subject.size() + t.size());
  out.push_back(static_cast<char>(kPayloadVersion));
  out.push_back(static_cast<char>(id.scope));
  out.push_back(static_cast<char>(id.role));
  internal::AppendUint64(out, id.version);
  internal::AppendUint64(out, static_cast<std::uint64_t>(issued));
  internal::AppendUint64(out, static_cast<std::uint64_t>(expires));
  out.push_back(static_cast<char>(id.subject.size()));
  out += id.subject;
  out.push_back(static_cast<char>(t.size()));
  out += t;
  return out;
}

using internal::OpenedSession;

errs::Result<OpenedSession> DecodeSessionPayload(std::string_view p) {
  using internal::Unreadable;
  if (p.size() < kPayloadHead) return errs::Fail(Unreadable("payload too short"));
  if (static_cast<std::uint8_t>(p[0]) != kPayloadVersion) {
    return errs::Fail(Unreadable("unknown payload version"));
  }
  OpenedSession d;
  Identity& id = d.identity;
  id.scope = static_cast<authz::Scope>(static_cast<std::uint8_t>(p[1]));
  if (!ScopeWire(id.scope)) return errs::Fail(Unreadable("unknown scope code"));
  id.role = static_cast<authz::Role>(static_cast<std::uint8_t>(p[2]));
  if (!RoleWire(id.role)) return errs::Fail(Unreadable("unknown role code"));
  id.version = internal::ReadUint64(p.substr(3));
  if (id.version == 0) return errs::Fail(Unreadable("session version zero"));
  d.issued = static_cast<std::int64_t>(internal::ReadUint64(p.substr(11)));
  d.expires = static_cast<std::int64_t>(internal::ReadUint64(p.substr(19)));
  const std::size_t n = static_cast<std::uint8_t>(p[27]);
  // A length byte reaches 255; the encoder never writes more than this.
  if (n > kMaxSubjectSize) return errs::Fail(Unreadable("subject too long"));
  std::string_view after = p.substr(28);
  if (after.size() < n + 1) return errs::Fail(Unreadable("truncated subject"));
  const std::string_view subject = after.substr(0, n);
  const std::size_t m = static_cast<std::uint8_t>(after[n]);
  const std::string_view t = after.substr(n + 1);
  if (t.size() != m) return errs::Fail(Unreadable("truncated or trailing tenant"));
  if (id.scope == authz::Scope::kPlatform) {
    if (m > 0) return errs::Fail(Unreadable("platform session carries a tenant"));
  } else {
    // The grammar alone: reserved names (demo among them) are pharmacies of
    // this installation too, and the platform identifier fails it.
    if (!tenant::CheckGrammar(t)) return errs::Fail(Unreadable("tenant does not parse"));
    id.tenant = *tenant::ParseScope(t);
  }
  if (subject.empty()) return errs::Fail(Unreadable("empty subject"));
  id.subject = std::string(subject);
  return d;
}

}  // namespace

struct Signer::Entropy {
  sync::Mutex mu;
  std::function<errs::Result<std::string>(std::size_t)> read KV_GUARDED_BY(mu) = ossl::RandomBytes;
};

Signer::Signer() = default;

SignerOption WithClock(clock::NowFunc now) {
  return [now = std::move(now)](Signer& s) -> errs::Result<void> {
    if (!now) return errs::Fail(errs::Errorf("%w: no clock", kErrUnusableSigner));
    s.now_ = now;
    return {};
  };
}

SignerOption WithLifetime(std::chrono::nanoseconds lifetime) {
  return [lifetime](Signer& s) -> errs::Result<void> {
    if (lifetime <= std::chrono::nanoseconds::zero()) {
      return errs::Fail(
          errs::Errorf("%w: lifetime %v is not positive", kErrUnusableSigner, lifetime));
    }
    if (lifetime > kMaxSessionLifetime) {
      return errs::Fail(errs::Errorf("%w: lifetime %v exceeds the absolute maximum %v",
                                     kErrUnusableSigner, lifetime, kMaxSessionLifetime));
    }
    s.lifetime_ = lifetime;
    return {};
  };
}

errs::Result<Signer> NewSigner(std::string_view key, const std::vector<SignerOption>& options) {
  if (key.size() < kMinKeySize) {
    return errs::Fail(errs::Errorf("%w: signing key is %d bytes, at least %d required",
                                   kErrUnusableSigner, key.size(), kMinKeySize));
  }
  Signer s;
  s.key_ = std::make_shared<const ossl::SecretBytes>(key);
  s.mac_ = std::make_shared<const ossl::HMACKey>(key);
  s.now_ = clock::Now;
  s.entropy_ = std::make_shared<Signer::Entropy>();
  s.generation_ = internal::NewSignerGeneration();
  for (const SignerOption& option : options) KV_TRY(option(s));
  return s;
}

errs::Result<void> Validate(const Identity& id) {
  if (id.subject.empty()) return errs::Fail(errs::Errorf("%w: no subject", kErrUnusableSigner));
  if (id.subject.size() > kMaxSubjectSize) {
    return errs::Fail(errs::Errorf("%w: subject is %d bytes, at most %d", kErrUnusableSigner,
                                   id.subject.size(), kMaxSubjectSize));
  }
  if (!RoleWire(id.role)) {
    return errs::Fail(
        errs::Errorf("%w: role %v has no wire code", kErrUnusableSigner, authz::String(id.role)));
  }
  if (id.version == 0) {
    return errs::Fail(
        errs::Errorf("%w: session version must be greater than zero", kErrUnusableSigner));
  }
  switch (id.scope) {
    case authz::Scope::kPlatform:
      if (!id.tenant.IsZero()) {
        return errs::Fail(
            errs::Errorf("%w: a platform session carries no tenant", kErrUnusableSigner));
      }
      return {};
    case authz::Scope::kTenant:
      if (auto valid = id.tenant.Validate(); !valid) {
        return errs::Fail(errs::Errorf("%w: %w", kErrUnusableSigner, valid.error()));
      }
      if (id.tenant.IsPlatform()) {
        return errs::Fail(
            errs::Errorf("%w: tenant scope holds the platform identifier", kErrUnusableSigner));
      }
      return {};
    case authz::Scope::kUnset:
      break;
  }
  return errs::Fail(errs::Errorf("%w: scope was never set", kErrUnusableSigner));
}

errs::Result<std::string> Signer::Issue(const Identity& identity) const {
  KV_TRY(Validate(identity));
  if (device_bound() &&
      (identity.scope != authz::Scope::kTenant || identity.tenant != device_tenant_)) {
    return errs::Fail(kErrUnusableSigner);
  }
  const clock::Instant issued = std::chrono::floor<std::chrono::seconds>(now_());
  KV_ASSIGN_OR_RETURN(std::string payload,
                      EncodeSessionPayload(identity, internal::UnixSeconds(issued),
                                           internal::UnixSeconds(issued + lifetime_)));
  if (!device_bound()) {
    return internal::SignToken(kSessionPrefix, *mac_, labels::kSession, payload);
  }
  std::string nonce;
  {
    sync::MutexLock lock(entropy_->mu);
    if (entropy_->read) {
      if (auto bytes = entropy_->read(kDeviceNonceSize)) nonce = *std::move(bytes);
    }
  }
  if (nonce.size() != kDeviceNonceSize) {
    ossl::Wipe(nonce);
    return errs::Fail(kErrUnusableSigner);
  }
  return internal::SignToken(kDeviceSessionPrefix, *mac_, labels::kDeviceSession, nonce + payload);
}

errs::Result<Session> Signer::Verify(std::string_view token) const {
  KV_ASSIGN_OR_RETURN(VerifiedToken verified, VerifyWithActivityKey(token));
  return std::move(verified.session);
}

errs::Result<VerifiedToken> Signer::VerifyWithActivityKey(std::string_view token) const {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<const VerifiedToken> verified, VerifyShared(token));
  return *verified;
}

errs::Result<std::shared_ptr<const VerifiedToken>> Signer::VerifyShared(
    std::string_view token) const {
  constexpr std::int64_t kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(kMaxSessionLifetime).count();
  const auto check_times = [&](const OpenedSession& opened) {
    return internal::CheckTimes(opened.issued, opened.expires, kMaxSeconds,
                                "lifetime exceeds the absolute maximum",
                                internal::UnixSeconds(now_()));
  };
  if (const OpenedSession* known = internal::Recall(generation_, token)) {
    KV_TRY(check_times(*known));
    return known->verified;
  }
  KV_ASSIGN_OR_RETURN(OpenedSession fresh, Open(token));
  KV_ASSIGN_OR_RETURN(const internal::TokenTimes times, check_times(fresh));
  fresh.activity_key = ActivityKey(token);
  const Identity& id = fresh.identity;
  fresh.verified = std::make_shared<const VerifiedToken>(VerifiedToken{
      Session{id.subject, id.scope, id.tenant, id.role, id.version, times.issued, times.expires},
      fresh.activity_key});
  return internal::Remember(generation_, token, std::move(fresh)).verified;
}

errs::Result<OpenedSession> Signer::Open(std::string_view token) const {
  const bool bound = device_bound();
  KV_ASSIGN_OR_RETURN(std::string payload,
                      internal::OpenToken(token, bound ? kDeviceSessionPrefix : kSessionPrefix,
                                          "wrong format prefix", *mac_,
                                          bound ? labels::kDeviceSession : labels::kSession));
  std::string_view body = payload;
  if (bound) {
    if (body.size() < kDeviceNonceSize) {
      return errs::Fail(internal::Unreadable("device nonce is missing"));
    }
    body.remove_prefix(kDeviceNonceSize);
  }
  KV_ASSIGN_OR_RETURN(OpenedSession d, DecodeSessionPayload(body));
  if (bound && (d.identity.scope != authz::Scope::kTenant || d.identity.tenant != device_tenant_)) {
    return errs::Fail(kErrUnreadableToken);
  }
  return d;
}

bool Session::MatchesVersion(std::uint64_t v) const { return v != 0 && v == version; }

errs::Result<void> Session::RequireVersion(std::uint64_t v) const {
  if (MatchesVersion(v)) return {};
  return errs::Fail(apperr::Unauthenticated("auth.session_invalidated").Wrap(kErrSessionRevoked));
}

bool Session::BindsTenant(const tenant::ID& t) const {
  if (t.IsZero()) return false;
  switch (scope) {
    case authz::Scope::kPlatform:
      return t.IsPlatform();
    case authz::Scope::kTenant:
      return !t.IsPlatform() && t == tenant;
    case authz::Scope::kUnset:
      break;
  }
  return false;
}

}  // namespace kalvento::auth
