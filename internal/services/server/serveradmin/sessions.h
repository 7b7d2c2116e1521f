#pragma once

// The server administrator's console sessions: signed tokens that live only
// as long as the process (the signing key is drawn afresh at every start and
// never stored), checked on every request for their signature, expiry,
// administrator identity, current generation and idle time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/kernel/auth/activity.h"
#include "internal/kernel/auth/signer.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/server/serveradmin/credentials.h"

namespace kalvento::serveradmin {

inline constexpr std::chrono::hours kSessionLifetime{8};
inline constexpr std::chrono::minutes kSessionIdleWindow{15};
inline constexpr std::int64_t kMaxSessions = 128;
inline constexpr std::string_view kSubjectPrefix = "server-admin/";
// Longer tokens are refused before any signature work.
inline constexpr std::size_t kMaxTokenBytes = 1024;

class Sessions;

// A clock and a secure random source are required; every refusal is
// internal.unavailable.
errs::Result<std::unique_ptr<Sessions>> NewSessions(clock::NowFunc now, Entropy entropy);

// Shared by every request task. Lock order: the issue lock before the
// activity lock.
class Sessions {
 public:
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // A token of a new live session; internal.unavailable when randomness,
  // signing or the tracker (full at 128 sessions) refuse.
  errs::Result<std::string> Issue();
  // RequireWithTimeout with the fifteen-minute window.
  errs::Result<void> Require(std::string_view token, auth::ActivityKind kind);
  // Nothing when the token opens a live administrator session, which then
  // notes the request as activity of its kind under this idle window.
  // auth.required for anything but a current administrator token,
  // auth.session_expired, auth.session_idle_timeout, and
  // internal.unavailable when the tracker refuses the window or a record.
  errs::Result<void> RequireWithTimeout(std::string_view token, auth::ActivityKind kind,
                                        std::chrono::nanoseconds idle);
  // Ends the token's session; a token that does not verify is ignored.
  void End(std::string_view token);
  // Ends every session issued so far.
  void InvalidateAll();
  std::chrono::nanoseconds Lifetime() const { return signer_.Lifetime(); }

 private:
  friend errs::Result<std::unique_ptr<Sessions>> NewSessions(clock::NowFunc now, Entropy entropy);
  Sessions(auth::Signer signer, auth::Activity activity, Entropy entropy, clock::NowFunc now)
      : signer_(std::move(signer)),
        activity_(std::move(activity)),
        entropy_(std::move(entropy)),
        now_(std::move(now)) {}

  // The checks shared by every operation on a presented token.
  errs::Result<auth::Session> VerifyToken(std::string_view token) const;
  errs::Result<void> CheckLocked(std::string_view token, auth::ActivityKind kind,
                                 std::chrono::nanoseconds idle) KV_REQUIRES_SHARED(activity_mu_);

  const auth::Signer signer_;
  sync::Mutex mu_ KV_ACQUIRED_BEFORE(activity_mu_);  // the issue lock
  sync::SharedMutex activity_mu_;                    // the activity lock
  auth::Activity activity_ KV_GUARDED_BY(activity_mu_);
  // Read by an issue only, which holds the issue lock.
  const Entropy entropy_ KV_GUARDED_BY(mu_);
  std::atomic<std::uint64_t> generation_{1};
  const clock::NowFunc now_;
};

// The tracker every Sessions uses: the given clock, fifteen minutes and 128
// records.
errs::Result<auth::Activity> NewSessionTracker(clock::NowFunc now);

}  // namespace kalvento::serveradmin
