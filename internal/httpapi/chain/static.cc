/*
 * Hands the bundle to the webstatic handler with a callback that tests each request's context for
 * a carried session, without copying it.
 */
#include "internal/httpapi/chain/static.h"

#include <utility>

#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/webstatic/static.h"

namespace kalvento::httpapi::chain {

errs::Result<httpx::Handler> NewStaticHandler(WebFS fs) {
  return webstatic::NewStaticHandler(std::move(fs),
                                     [](const ctx::Context& c) { return SessionIn(c) != nullptr; });
}

}  // namespace kalvento::httpapi::chain
