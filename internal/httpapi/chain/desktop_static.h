#pragma once

// The web bundle handler of the native windows, which reach it in-process
// and carry no session.

#include "internal/httpapi/chain/static.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::chain {

// The bundle's handler behind only the request id and the security headers
// (outermost first). No session, origin or device step takes part, so every
// document request gets the sign-in document and the application decides
// what to show. Fails when the bundle has no "index.html".
errs::Result<httpx::Handler> DesktopStaticHandler(WebFS fs);

}  // namespace kalvento::httpapi::chain
