#pragma once

// Sends visitors of the "www." form of the public host name to the canonical
// host, keeping path and query.

#include <optional>
#include <string>

#include "internal/platform/httpx/handler.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpapi::canonical {

// A request whose Host is "www." followed by the canonical URL's host (port
// included, case ignored) is answered 301 to the canonical scheme and host
// with the request's own path and query, with Cache-Control "no-store".
// Without a URL, or with one lacking scheme or host, every request passes.
httpx::Middleware HostRedirect(std::optional<urlx::URL> canonical);

// The request's escaped path ("/" when empty), then "?" and the raw query
// when there is one.
std::string TargetOf(const httpx::Request& r);

}  // namespace kalvento::httpapi::canonical
