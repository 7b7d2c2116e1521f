#include "internal/httpapi/chain/session.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/station/station.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/activity.h"
#include "internal/services/server/sessionpolicy/sessionpolicy.h"

namespace kalvento::httpapi::chain {
namespace {

// What a request carries once its cookie verified; an empty record means no
// session.
struct CarriedSession {
  // Shared with the signer's memory of the token: nothing is copied per
  // request.
  std::shared_ptr<const kalvento::auth::VerifiedToken> verified;
};

const ctx::Key<CarriedSession> kCarriedSessionKey;

constexpr std::string_view kDataChangesPath = "/api/v1/data-changes";

const CarriedSession* CarriedFrom(const ctx::Context& c) {
  const CarriedSession* carried = c.Value(kCarriedSessionKey);
  if (carried == nullptr || carried->verified == nullptr) return nullptr;
  return carried;
}

void WithContext(httpx::Request& r, ctx::Context c) { r.context = std::move(c); }

// A session that may be one of an ended process: issued before this process
// kept sessions. It is one when it was never configured, seen or ended here
// (a token this process issued in its first second has the record its
// sign-in configured).
bool IssuedBeforeKept(const SessionOptions& options,
                      const kalvento::auth::VerifiedToken& verified) {
  return options.kept_since && verified.session.issued_at < *options.kept_since;
}

// Whether the path is one the API serves to signed-in callers only; an
// unknown path under the API counts as one, as it does for an idle session.
bool NeedsSession(std::string_view path) {
  return path.starts_with("/api/v1/") && AccessOf(path) == Openness::kNeedsSession;
}

}  // namespace

const kalvento::auth::Session* SessionIn(const ctx::Context& c) {
  const CarriedSession* carried = CarriedFrom(c);
  return carried == nullptr ? nullptr : &carried->verified->session;
}

std::optional<kalvento::auth::Session> SessionFrom(const ctx::Context& c) {
  const kalvento::auth::Session* session = SessionIn(c);
  if (session == nullptr) return std::nullopt;
  return *session;
}

std::string SessionKeyFrom(const ctx::Context& c) {
  const CarriedSession* carried = CarriedFrom(c);
  return carried == nullptr ? std::string() : carried->verified->activity_key;
}

ctx::Context WithSession(const ctx::Context& parent, kalvento::auth::Session session,
                         std::string key) {
  return ctx::WithValue(parent, kCarriedSessionKey,
                        CarriedSession{std::make_shared<const kalvento::auth::VerifiedToken>(
                            kalvento::auth::VerifiedToken{std::move(session), std::move(key)})});
}

ctx::Context WithoutSession(const ctx::Context& parent) {
  return ctx::WithValue(parent, kCarriedSessionKey, CarriedSession{});
}

void ClearSession(httpx::ResponseWriter& w, const SessionOptions& options) {
  w.header().Set(kSessionEndedHeader, "1");
  std::string cookie = std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly";
  if (options.cookie.secure) cookie += "; Secure";
  cookie += "; SameSite=Lax";
  w.header().Add("Set-Cookie", cookie);
}

errs::Result<std::chrono::nanoseconds> IdleTimeout(const SessionOptions* options,
                                                   const ctx::Context& c) {
  if (options == nullptr || !options->policy) return kDefaultIdleTimeout;
  KV_ASSIGN_OR_RETURN(const std::int64_t seconds, options->policy->Load(c));
  if (errs::Result<void> valid = sessionpolicy::Validate(seconds); !valid) {
    // A stored value out of range is a broken record, never clamped: the
    // sessions it governs end rather than run under a guessed window.
    return errs::Fail(apperr::Internal(valid.error()));
  }
  return std::chrono::seconds(seconds);
}

errs::Error EndedWithEarlierProcess() {
  return apperr::New("auth.session_invalidated")
      .WithParams(apperr::MustParams({{"reason", std::string("serverRestart")}}));
}

authz::Principal PrincipalOf(authz::Role role, const kalvento::auth::Session& session) {
  return authz::Principal{.source = authz::Source::kRegistry,
                          .role = role,
                          .is_admin = role == authz::Role::kAdmin,
                          .scope = authz::Scope::kTenant,
                          .tenant = session.tenant,
                          .active = true};
}

authz::Principal PrincipalFrom(const ctx::Context& /*c*/, const kalvento::auth::Session& session) {
  return PrincipalOf(session.role, session);
}

httpx::Middleware AuthenticateSession(std::optional<SessionOptions> options) {
  return [options = std::move(options)](httpx::Handler next) -> httpx::Handler {
    if (!options) return next;
    return [options, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      const std::optional<std::string_view> token = r.Cookie(kSessionCookie);
      if (!token || token->empty()) {
        next(w, r);
        return;
      }
      errs::Result<std::shared_ptr<const kalvento::auth::VerifiedToken>> verified =
          options->signer->VerifyShared(*token);
      if (!verified) {
        // Open paths are served anonymously; paths that need a session are
        // refused by the access table.
        ClearSession(w, *options);
        next(w, r);
        return;
      }
      WithContext(
          r, ctx::WithValue(r.context, kCarriedSessionKey, CarriedSession{*std::move(verified)}));
      next(w, r);
    };
  };
}

httpx::Middleware EnforceIdleTimeout(std::optional<SessionOptions> options) {
  return [options = std::move(options)](httpx::Handler next) -> httpx::Handler {
    if (!options) return next;
    return [options, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      const CarriedSession* carried = CarriedFrom(r.context);
      if (carried == nullptr) {
        next(w, r);
        return;
      }
      kalvento::auth::ActivityKind kind =
          kalvento::auth::ActivityKindOf(r.header.Find(kBackgroundHeader));
      if (r.url.path == kDataChangesPath) kind = kalvento::auth::ActivityKind::kBackground;
      const kalvento::auth::Activity& activity = *options->activity;
      const kalvento::auth::Session& session = carried->verified->session;
      const std::string& key = carried->verified->activity_key;

      const auto serve_as_ended = [&] {
        // Its sign-out or idle end may have been the last thing the ended
        // process knew of it, so it is refused wherever a session is
        // needed, every time, and leaves no record here. Elsewhere (the
        // sign-in, the open probes, the pages) the caller is served as one
        // without a session; the sign-in then replaces the cookie.
        if (NeedsSession(r.url.path)) {
          ClearSession(w, *options);
          response::Error(w, EndedWithEarlierProcess());
          return;
        }
        WithContext(r, WithoutSession(r.context));
        next(w, r);
      };
      const bool earlier = IssuedBeforeKept(*options, *carried->verified);

      // With a policy its window is applied again and the request seen in
      // one turn of the tracker's lock, which for a session issued before
      // this process also tells whether this process knows it.
      errs::Error failure;
      std::optional<std::chrono::nanoseconds> window;
      if (options->policy) {
        errs::Result<std::chrono::nanoseconds> stored = IdleTimeout(&*options, r.context);
        if (stored) {
          window = *stored;
        } else if (earlier && !activity.Holds(key)) {
          serve_as_ended();
          return;
        } else {
          failure = stored.error();
        }
      }
      if (!failure) {
        if (earlier) {
          errs::Result<bool> held = activity.SeenIfHeld(key, session.expires_at, window, kind);
          if (held && !*held) {
            serve_as_ended();
            return;
          }
          if (!held) failure = held.error();
        } else if (errs::Result<void> seen =
                       window ? activity.SeenWithin(key, session.expires_at, *window, kind)
                              : activity.Seen(key, session.expires_at, kind);
                   !seen) {
          failure = seen.error();
        }
      }
      if (!failure) {
        next(w, r);
        return;
      }
      ClearSession(w, *options);
      if (r.url.path.starts_with("/api/v1/")) {
        response::Error(w, failure);
        return;
      }
      // Pages of the web user interface are still served, without session.
      WithContext(r, WithoutSession(r.context));
      next(w, r);
    };
  };
}

httpx::Middleware TrustedWorkstation(
    std::shared_ptr<domain::stations::WorkstationBinding> workstation) {
  return [workstation = std::move(workstation)](httpx::Handler next) -> httpx::Handler {
    if (!workstation) return station::Resolve(std::move(next));
    return [workstation, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      const std::string& path = r.url.path;
      if (path == "/api/v1/auth/login" || path == "/api/v1/auth/logout" ||
          path == "/api/v1/auth/password") {
        next(w, r);
        return;
      }
      const kalvento::auth::Session* session = SessionIn(r.context);
      if (session == nullptr || session->tenant.IsPlatform() || session->tenant.IsZero()) {
        next(w, r);
        return;
      }
      errs::Result<domain::stations::WorkstationStation> current =
          workstation->Current(r.context, session->tenant);
      if (!current) {
        response::Error(w, current.error());
        return;
      }
      // A workstation speaks for its own station only: a request naming
      // another one is refused before anything is claimed or written.
      if (const std::string named = station::Named(r); !named.empty() && named != current->id) {
        response::Error(w, apperr::Forbidden("authz.forbidden"));
        return;
      }
      WithContext(r, station::WithID(r.context, current->id));
      next(w, r);
    };
  };
}

}  // namespace kalvento::httpapi::chain
