#include "agentkit/httpresponse/headers.h"

#include "agentkit/httpresponse/request_id.h"

namespace kalvento::agentkit::httpresponse {

void BaseHeaders(httpx::ResponseWriter& w) {
  httpx::Header& h = w.header();
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("Referrer-Policy", "no-referrer");
  h.Set("Cross-Origin-Resource-Policy", "same-origin");
  h.Set("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
}

void APIHeaders(httpx::ResponseWriter& w) {
  BaseHeaders(w);
  httpx::Header& h = w.header();
  h.Set("X-Frame-Options", "DENY");
  h.Set("Content-Security-Policy",
        "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  h.Set("Cache-Control", "no-store");
  EnsureRequestID(w);
}

}  // namespace kalvento::agentkit::httpresponse
