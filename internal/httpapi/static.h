#pragma once

// The handler of the embedded web user interface and the API's 404 answer.

#include "internal/httpapi/options.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi {

// Serves the files of the bundle; every path that names no file gets
// "index.html", whose client-side router takes over. Fails when the bundle
// has no "index.html".
errs::Result<httpx::Handler> NewStaticHandler(WebFS fs);

}  // namespace kalvento::httpapi
