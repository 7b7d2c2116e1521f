/*
 * Builds the middleware that either refuses a request or hands it on, and holds the media type
 * test that a handler can run later.
 */
#include "internal/httpapi/body/guard.h"

#include <memory>
#include <utility>

#include "internal/httpapi/body/checks.h"

namespace kalvento::httpapi::body {

httpx::Middleware Guard(std::vector<RawPolicy> policies, Refuse refuse) {
  // Handlers made from this middleware share one const table, so copying the closures copies a
  // pointer, and the policy pointer found in it stays valid for the whole request.
  auto table = std::make_shared<const std::vector<RawPolicy>>(std::move(policies));
  return [table, refuse = std::move(refuse)](httpx::Handler next) -> httpx::Handler {
    return [table, refuse, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      const RawPolicy* policy = RawPolicyFor(*table, r);
      errs::Result<void> checked = policy != nullptr ? CheckRaw(r, *policy) : Check(r);
      if (!checked) {
        refuse(w, checked.error());
        return;
      }
      next(w, r);
    };
  };
}

errs::Result<void> RawMediaType(const httpx::Request& r, const RawPolicy& policy) {
  if (HasBody(r) && !RawMediaTypeAllowed(r.header.Get("Content-Type"), policy.media_types)) {
    return errs::Fail(apperr::New("request.unsupported_media_type"));
  }
  return {};
}

}  // namespace kalvento::httpapi::body
