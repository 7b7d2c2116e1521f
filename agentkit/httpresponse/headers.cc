#include "agentkit/httpresponse/headers.h"

#include "agentkit/httpresponse/request_id.h"

namespace kalvento::agentkit::httpresponse {
namespace {

void AddBase(httpx::Header& h) {
  h.Add("X-Content-Type-Options", "nosniff");
  h.Add("Referrer-Policy", "no-referrer");
  h.Add("Cross-Origin-Resource-Policy", "same-origin");
  h.Add("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
}

// Every answer carries these fields: they are built once and copied in
// one piece.
const httpx::Header& Base() {
  static const httpx::Header fields = [] {
    httpx::Header h;
    AddBase(h);
    return h;
  }();
  return fields;
}

const httpx::Header& API() {
  static const httpx::Header fields = [] {
    httpx::Header h;
    AddBase(h);
    h.Add("X-Frame-Options", "DENY");
    h.Add("Content-Security-Policy",
          "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    h.Add("Cache-Control", "no-store");
    return h;
  }();
  return fields;
}

}  // namespace

void BaseHeaders(httpx::ResponseWriter& w) { w.header().SetAll(Base()); }

void APIHeaders(httpx::ResponseWriter& w) {
  httpx::Header& h = w.header();
  h.SetAll(API());
  // EnsureRequestID, without the copy of the id it returns.
  if (h.Find(kRequestIDHeader).empty()) EnsureRequestID(w);
}

}  // namespace kalvento::agentkit::httpresponse
