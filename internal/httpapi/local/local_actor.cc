/*
 * Builds the middleware step that stands between a request to the workstation's hardware and the
 * handler that serves it. With an authority set, the step asks it for an actor, checks that
 * actor's session, then checks the capability that the request's method needs. Only when all of
 * this holds does it replace the request's context and call the next handler. A refusal on the way
 * is written as the answer, and the next handler doesn't run.
 */
#include "internal/httpapi/local/local_actor.h"

#include <utility>

#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/scale/scale_routes.h"
#include "internal/httpapi/station/station.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/authz/policy.h"

namespace kalvento::httpapi::local {
namespace {

// Presence of the context is tested before Done is asked on it; the caller relies on this too,
// since it dereferences the context afterwards. A demonstration tenant passes only with the
// actor's flag set.
bool ActsForAPharmacy(const LocalActor& actor) {
  const kalvento::auth::Session& s = actor.session;
  return actor.context && !actor.context->Done() && !s.subject.empty() && s.version != 0 &&
         !actor.station.empty() && s.scope == authz::Scope::kTenant && !s.tenant.IsZero() &&
         s.tenant.Validate() && !s.tenant.IsPlatform() &&
         (!s.tenant.IsDemo() || actor.demonstration);
}

}  // namespace

httpx::Middleware LocalDeviceActor(LocalDeviceAuthority authority) {
  return [authority = std::move(authority)](httpx::Handler next) -> httpx::Handler {
    return [authority, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      if (!authority) return response::Error(w, apperr::Unauthenticated("auth.required"));
      errs::Result<LocalActor> actor = authority(r.context);
      if (!actor) {
        if (apperr::From(actor.error())) return response::Error(w, actor.error());
        return response::Error(w, apperr::New("internal.unavailable").Wrap(actor.error()));
      }
      // Declared before the checks, so the release runs on every later return and also when next
      // throws. It refers into actor, which is declared earlier and therefore outlives it.
      struct Released {
        std::function<void()>& release;
        ~Released() {
          if (release) release();
        }
      } released{actor->release};
      if (!ActsForAPharmacy(*actor)) {
        return response::Error(w, apperr::Unauthenticated("auth.required"));
      }
      const bool reads = r.method == "GET" || r.method == "HEAD";
      if (errs::Result<void> allowed = authz::Require(
              chain::PrincipalOf(actor->session.role, actor->session),
              reads ? authz::Capability::kReadPharmacyData : authz::Capability::kWritePharmacyData,
              actor->session.tenant);
          !allowed) {
        return response::Error(w, allowed.error());
      }
      // Built from the actor's context, not from r.context, so values that earlier steps stored in
      // the request carry on only if the authority's context holds them.
      ctx::Context c = chain::WithSession(*actor->context, actor->session, "");
      c = station::WithID(c, actor->station);
      r.context = scale::WithLocalDeviceRequest(c);
      next(w, r);
    };
  };
}

}  // namespace kalvento::httpapi::local
