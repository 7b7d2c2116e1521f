#include "internal/httpapi/canonical/canonical.h"

#include <utility>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::canonical {

std::string TargetOf(const httpx::Request& r) {
  urlx::URL u;
  u.path = r.url.path;
  u.raw_path = r.url.raw_path;
  std::string target = u.EscapedPath();
  if (target.empty()) target = "/";
  if (!r.url.raw_query.empty()) target += "?" + r.url.raw_query;
  return target;
}

namespace {

// Whether the host, lower-cased, is `lower` (already lower case). An ASCII
// host, nearly every one, is compared in place: the simple lower-case
// mapping changes no ASCII byte but A-Z. Any other is lower-cased whole.
bool LowerHostIs(std::string_view host, std::string_view lower) {
  for (const char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) return textfold::Lower(host) == lower;
  }
  if (host.size() != lower.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

}  // namespace

httpx::Middleware HostRedirect(std::optional<urlx::URL> canonical) {
  if (!canonical || canonical->scheme.empty() || canonical->host.empty()) {
    return [](httpx::Handler next) { return next; };
  }
  const std::string www_host = textfold::Lower("www." + canonical->host);
  const std::string origin = canonical->scheme + "://" + canonical->host;
  return [www_host, origin](httpx::Handler next) -> httpx::Handler {
    return [www_host, origin, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      if (!LowerHostIs(r.host, www_host)) {
        next(w, r);
        return;
      }
      w.header().Set("Location", origin + TargetOf(r));
      w.header().Set("Cache-Control", "no-store");
      w.WriteHeader(301);
    };
  };
}

}  // namespace kalvento::httpapi::canonical
