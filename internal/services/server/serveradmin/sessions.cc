#include "internal/services/server/serveradmin/sessions.h"

#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::serveradmin {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSubjectRandomSize = 32;

errs::Error Required() { return apperr::New("auth.required"); }

// Exactly n bytes from the source; any other outcome is internal.unavailable.
errs::Result<ossl::SecretBytes> ReadExactly(const Entropy& entropy, std::size_t n) {
  errs::Result<std::string> read = entropy(n);
  if (!read) return errs::Fail(Unavailable());
  ossl::SecretBytes bytes = ossl::SecretBytes::Adopt(std::move(*read));
  if (bytes.size() != n) return errs::Fail(Unavailable());
  return bytes;
}

}  // namespace

errs::Result<auth::Activity> NewSessionTracker(clock::NowFunc now) {
  auto tracker = auth::NewActivity({auth::WithActivityClock(std::move(now)),
                                    auth::WithIdleTimeout(kSessionIdleWindow),
                                    auth::WithActivityCapacity(kMaxSessions)});
  if (!tracker) return errs::Fail(Unavailable());
  return std::move(*tracker);
}

errs::Result<std::unique_ptr<Sessions>> NewSessions(clock::NowFunc now, Entropy entropy) {
  if (now == nullptr || entropy == nullptr) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes key, ReadExactly(entropy, kKeySize));
  // The signer keeps a copy of its own; ours is wiped when it goes.
  auto signer =
      auth::NewSigner(key.view(), {auth::WithClock(now), auth::WithLifetime(kSessionLifetime)});
  if (!signer) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(auth::Activity tracker, NewSessionTracker(now));
  return std::unique_ptr<Sessions>(
      new Sessions(std::move(*signer), std::move(tracker), std::move(entropy), std::move(now)));
}

errs::Result<std::string> Sessions::Issue() {
  sync::MutexLock issue(mu_);
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes random, ReadExactly(entropy_, kSubjectRandomSize));
  auth::Identity identity{
      .subject = std::string(kSubjectPrefix) + encoding::kRawURLBase64.Encode(random.view()),
      .scope = authz::Scope::kPlatform,
      .tenant = {},
      .role = authz::Role::kAdmin,
      .version = generation_.load(),
  };
  auto token = signer_.Issue(identity);
  if (!token) return errs::Fail(Unavailable());
  KV_TRY(RequireWithTimeout(*token, auth::ActivityKind::kForeground, kSessionIdleWindow));
  return std::move(*token);
}

errs::Result<auth::Session> Sessions::VerifyToken(std::string_view token) const {
  if (token.empty() || token.size() > kMaxTokenBytes) return errs::Fail(Required());
  KV_ASSIGN_OR_RETURN(auth::Session session, signer_.Verify(token));
  const std::string_view subject = session.subject;
  if (!subject.starts_with(kSubjectPrefix)) return errs::Fail(Required());
  auto random = encoding::kRawURLBase64.DecodeStrict(subject.substr(kSubjectPrefix.size()));
  const bool random_ok = random && random->size() == kSubjectRandomSize;
  if (random) ossl::Wipe(*random);
  if (!random_ok || session.scope != authz::Scope::kPlatform || !session.tenant.IsZero() ||
      session.role != authz::Role::kAdmin || session.version != generation_.load()) {
    return errs::Fail(Required());
  }
  return session;
}

errs::Result<void> Sessions::Require(std::string_view token, auth::ActivityKind kind) {
  return RequireWithTimeout(token, kind, kSessionIdleWindow);
}

errs::Result<void> Sessions::RequireWithTimeout(std::string_view token, auth::ActivityKind kind,
                                                std::chrono::nanoseconds idle) {
  sync::ReaderMutexLock checks(activity_mu_);
  return CheckLocked(token, kind, idle);
}

errs::Result<void> Sessions::CheckLocked(std::string_view token, auth::ActivityKind kind,
                                         std::chrono::nanoseconds idle) {
  KV_ASSIGN_OR_RETURN(const auth::Session session, VerifyToken(token));
  const std::string key = auth::ActivityKey(token);
  if (!activity_.Configure(key, session.expires_at, idle)) return errs::Fail(Unavailable());
  if (auto seen = activity_.Seen(key, session.expires_at, kind); !seen) {
    if (apperr::HasCode(seen.error(), "auth.session_idle_timeout")) return seen;
    return errs::Fail(Unavailable());
  }
  return {};
}

void Sessions::End(std::string_view token) {
  sync::ReaderMutexLock checks(activity_mu_);
  auto session = VerifyToken(token);
  if (!session) return;
  activity_.End(auth::ActivityKey(token), session->expires_at);
}

void Sessions::InvalidateAll() {
  sync::MutexLock issue(mu_);
  sync::WriterMutexLock replace(activity_mu_);
  generation_.fetch_add(1);
  // Should a new tracker be refused, the old one stays: the new generation
  // alone already refuses every earlier token.
  if (auto tracker = NewSessionTracker(now_); tracker) activity_ = std::move(*tracker);
}

}  // namespace kalvento::serveradmin
