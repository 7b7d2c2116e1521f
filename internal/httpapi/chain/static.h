#pragma once

// The handler of the embedded web user interface as the API handler mounts
// it at "/".

#include <memory>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/webui/tree.h"

namespace kalvento::httpapi::chain {

// The embedded web bundle, rooted where "index.html" is a root name.
using WebFS = std::shared_ptr<const webui::Tree>;

// Serves the files of the bundle by name and the application document at
// every other address without an extension: to a request whose context
// carries a verified session the application document, to any other the
// sign-in document. Fails when the bundle has no "index.html".
errs::Result<httpx::Handler> NewStaticHandler(WebFS fs);

}  // namespace kalvento::httpapi::chain
