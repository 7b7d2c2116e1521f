#include "internal/httpapi/chain/desktop_static.h"

#include <utility>

#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/webstatic/static.h"

namespace kalvento::httpapi::chain {

errs::Result<httpx::Handler> DesktopStaticHandler(WebFS fs) {
  KV_ASSIGN_OR_RETURN(httpx::Handler web, webstatic::NewStaticHandler(std::move(fs), nullptr));
  return Chain(std::move(web), {RequestID(), SecurityHeaders()});
}

}  // namespace kalvento::httpapi::chain
