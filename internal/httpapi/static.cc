/*
 * Hands the web bundle to webstatic together with a predicate that reports whether the request
 * context carries a session.
 */
#include "internal/httpapi/static.h"

#include <utility>

#include "internal/httpapi/session.h"
#include "internal/httpapi/webstatic/static.h"

namespace kalvento::httpapi {

errs::Result<httpx::Handler> NewStaticHandler(WebFS fs) {
  return webstatic::NewStaticHandler(
      std::move(fs), [](const ctx::Context& c) { return SessionFrom(c).has_value(); });
}

}  // namespace kalvento::httpapi
