#pragma once

// The handler of the embedded web application: its files by name, the
// application document (or, without a session, the sign-in document) at
// every other address without an extension, and the API's 404 answer.

#include <functional>
#include <memory>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/webui/tree.h"

namespace kalvento::httpapi::webstatic {

// Whether the request's context carries a signed-in session.
using SessionProbe = std::function<bool(const ctx::Context&)>;

// The handler serving the tree (rooted where "index.html" is a root name).
// Everything is computed here; afterwards the handler only reads, so any
// number of requests may use it at once. Fails only when the tree has no
// index.html. A null probe means no request ever has a session.
errs::Result<httpx::Handler> NewStaticHandler(std::shared_ptr<const webui::Tree> tree,
                                              SessionProbe has_session);

// Answers resource.not_found (404) with the parameter path = ClipPath of the
// request's path; without parameters when they cannot be built.
void WriteAPINotFound(httpx::ResponseWriter& w, const httpx::Request& r);

// The tree name a request path asks for: "/" put in front, cleaned
// lexically, the leading "/" taken off ("" for the root).
std::string RequestName(std::string_view url_path);

}  // namespace kalvento::httpapi::webstatic
