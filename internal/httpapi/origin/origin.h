#pragma once

// Cross-site request guard: refuses a state-changing request that a browser
// sent on behalf of a foreign site.

#include <optional>
#include <string_view>

#include "internal/platform/httpx/handler.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpapi::origin {

// The origin of the workstation's embedded web view: the URL scheme and the
// local host name that the desktop window shell serves the web bundle under.
// The shell must use these.
inline constexpr std::string_view kDesktopShellScheme = "kalvento";
inline constexpr std::string_view kDesktopShellHost = "kalvento.localhost";

// GET, HEAD and OPTIONS always pass. Any other method passes with exactly one
// Origin header naming the desktop shell or the canonical URL's origin
// (scheme and host compared without case, default ports ignored), or with no
// Origin header and a Sec-Fetch-Site header that is absent, "same-origin" or
// "none". Everything else is answered with authz.untrusted_origin (403) and
// the next handler is not called. Without a canonical URL (or with one
// lacking scheme or host) only the desktop shell's origin counts as ours.
httpx::Middleware Guard(std::optional<urlx::URL> canonical);

}  // namespace kalvento::httpapi::origin
