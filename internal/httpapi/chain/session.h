#pragma once

// Session carriage: the signed token in the cookie kalvento_session is
// verified on each request and carried in the request context; idle
// sessions end; the session becomes the principal of access checks.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/domain/stations/binding.h"
#include "internal/kernel/auth/activity.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/authz/principal.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/server/sessionpolicy/store.h"

namespace kalvento::httpapi::chain {

// Session handling. Signer and activity are both required.
struct SessionOptions {
  std::shared_ptr<sessionpolicy::SessionPolicy> policy;  // optional
  std::optional<kalvento::auth::Signer> signer;
  std::optional<kalvento::auth::Activity> activity;
  kalvento::auth::CookieOptions cookie;
  // Where sessions end with the process that signed them in (what a
  // sign-out, an idle end and the account data taken up at sign-in left
  // behind lived in its memory only): from when this process keeps
  // sessions. A token issued before it that the idle tracker holds no
  // record of belongs to an ended process and is never taken up afresh.
  // None takes up every verified token.
  std::optional<clock::Instant> kept_since{};
};

inline constexpr std::string_view kSessionCookie = "kalvento_session";
inline constexpr std::string_view kSessionEndedHeader = "X-Kalvento-Session-Ended";
inline constexpr std::string_view kBackgroundHeader = "X-Kalvento-Background";
inline constexpr std::chrono::seconds kDefaultIdleTimeout{900};

// The verified session the request context carries; none for a context
// without one (or with the empty record of WithoutSession).
std::optional<kalvento::auth::Session> SessionFrom(const ctx::Context& c);
// The same session in place (no copy); valid while the context is.
const kalvento::auth::Session* SessionIn(const ctx::Context& c);
// The carried session's activity key; "" when there is none.
std::string SessionKeyFrom(const ctx::Context& c);

// A context that carries the session under its activity key.
ctx::Context WithSession(const ctx::Context& parent, kalvento::auth::Session session,
                         std::string key);
// A context in which every later step sees no session.
ctx::Context WithoutSession(const ctx::Context& parent);

// Ends the session in the browser only: X-Kalvento-Session-Ended "1" and a
// deleting Set-Cookie for kalvento_session.
void ClearSession(httpx::ResponseWriter& w, const SessionOptions& options);

// The idle window to apply now: 900 s without a policy, else the stored
// value, which must pass sessionpolicy::Validate (internal.error otherwise).
errs::Result<std::chrono::nanoseconds> IdleTimeout(const SessionOptions* options,
                                                   const ctx::Context& c);

// The principal of a carried session, and the same with a given role.
authz::Principal PrincipalFrom(const ctx::Context& c, const kalvento::auth::Session& session);
authz::Principal PrincipalOf(authz::Role role, const kalvento::auth::Session& session);

// auth.session_invalidated with the reason "serverRestart": the session was
// signed in with a server process that has ended.
errs::Error EndedWithEarlierProcess();

// The chain steps. Without options both pass every request on unchanged.
httpx::Middleware AuthenticateSession(std::optional<SessionOptions> options);
httpx::Middleware EnforceIdleTimeout(std::optional<SessionOptions> options);
// Binds the request to this workstation's station in the session's
// pharmacy; without a workstation, carries the station the request names.
httpx::Middleware TrustedWorkstation(
    std::shared_ptr<domain::stations::WorkstationBinding> workstation);

}  // namespace kalvento::httpapi::chain
