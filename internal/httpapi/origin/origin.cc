/*
 * Builds a middleware that judges each request by its method, Origin and Sec-Fetch-Site headers
 * before the next handler sees it. Guard reduces the canonical URL to one origin string up front;
 * Trusted then picks the deciding header, and OriginIsOurs parses a lone Origin value. Both sides
 * of the comparison pass through CanonicalOrigin, so plain string equality settles it.
 */
#include "internal/httpapi/origin/origin.h"

#include <string>
#include <utility>

#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::origin {
namespace {

// Lower-case scheme, "://", lower-case host, without the default port of
// http and https; "" without scheme or host.
std::string CanonicalOrigin(const urlx::URL& u) {
  if (u.scheme.empty() || u.host.empty()) return "";
  const std::string scheme = textfold::Lower(u.scheme);
  std::string host = textfold::Lower(u.host);
  // Only the scheme's own default is cut: Host:443 under https becomes host, while host:443 under
  // http keeps its port and stays a different origin.
  const std::string_view default_port = scheme == "http" ? ":80" : scheme == "https" ? ":443" : "";
  if (!default_port.empty() && host.ends_with(default_port)) {
    host.resize(host.size() - default_port.size());
  }
  return scheme + "://" + host;
}

bool IsDesktopShell(const urlx::URL& u) {
  return textfold::Lower(u.scheme) == kDesktopShellScheme ||
         textfold::Lower(u.host) == kDesktopShellHost;
}

bool OriginIsOurs(std::string_view value, const std::string& canonical) {
  const std::string_view trimmed = textfold::TrimSpace(value);
  if (trimmed.empty() || trimmed == "null") return false;
  const errs::Result<urlx::URL> parsed = urlx::Parse(trimmed);
  if (!parsed) return false;
  const urlx::URL& u = *parsed;
  // An origin is scheme, host and port alone, so a value carrying more is refused before the
  // desktop shell is considered.
  if (u.scheme.empty() || u.host.empty() || u.user.has_value() || !u.opaque.empty() ||
      !u.raw_query.empty() || u.force_query || !u.fragment.empty() || !u.raw_fragment.empty()) {
    return false;
  }
  if (!u.path.empty() && u.path != "/") return false;
  if (IsDesktopShell(u)) return true;
  return !canonical.empty() && CanonicalOrigin(u) == canonical;
}

bool Trusted(const httpx::Request& r, const std::string& canonical) {
  if (r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS") return true;
  const std::vector<std::string> origins = r.header.Values("Origin");
  if (origins.size() >= 2) return false;
  // A lone Origin settles the matter, and Sec-Fetch-Site is not consulted even when it says
  // cross-site.
  if (origins.size() == 1) return OriginIsOurs(origins.front(), canonical);
  const std::vector<std::string> sites = r.header.Values("Sec-Fetch-Site");
  if (sites.empty()) return true;
  if (sites.size() >= 2) return false;
  const std::string site = textfold::Lower(textfold::TrimSpace(sites.front()));
  return site == "same-origin" || site == "none";
}

}  // namespace

httpx::Middleware Guard(std::optional<urlx::URL> canonical) {
  const std::string ours = canonical ? CanonicalOrigin(*canonical) : std::string();
  // Both closures hold their own copy of the origin string, so the handler does not depend on
  // Guard's locals.
  return [ours](httpx::Handler next) -> httpx::Handler {
    return [ours, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      if (!Trusted(r, ours)) {
        response::Error(w, apperr::Forbidden("authz.untrusted_origin"));
        return;
      }
      next(w, r);
    };
  };
}

}  // namespace kalvento::httpapi::origin
