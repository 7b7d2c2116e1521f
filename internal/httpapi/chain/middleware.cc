#include "internal/httpapi/chain/middleware.h"

#include <algorithm>
#include <optional>
#include <ranges>
#include <string>
#include <utility>

#include "agentkit/httpresponse/request_id.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/client_address.h"
#include "internal/kernel/crypto/compare.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/netaddr/netaddr.h"

namespace kalvento::httpapi::chain {
namespace {

const ctx::Key<std::string> kClientAddressKey;

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: blob:; frame-src 'self' blob:; font-src 'self' data:; connect-src 'self'; object-src "
    "'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// About the fields of an answer: the request id, the security fields and a
// handler's own (type, length, caching, coding, tag).
constexpr std::size_t kAnswerFieldRoom = 24;

constexpr std::string_view kDevicePaths[] = {"/api/v1/scale", "/api/v1/qes-station"};

bool IsLoopback(std::string_view remote) {
  const auto [addr, ok] = netaddr::Parse(RemoteHost(remote));
  if (!ok) return false;
  const netaddr::Addr ip = addr.Unmap();
  if (ip.Is4()) return ip.As4()[0] == 127;
  std::array<std::uint8_t, 16> one{};
  one[15] = 1;
  return ip.Zone().empty() && ip.As16() == one;
}

}  // namespace

std::string_view RemoteHost(std::string_view remote) {
  if (remote.starts_with('[')) {
    const std::size_t close = remote.find(']');
    return close == std::string_view::npos ? remote : remote.substr(1, close - 1);
  }
  const std::size_t colon = remote.rfind(':');
  if (colon != std::string_view::npos && remote.find(':') == colon) return remote.substr(0, colon);
  return remote;
}

httpx::Handler Chain(httpx::Handler handler, const std::vector<httpx::Middleware>& middlewares) {
  for (const httpx::Middleware& m : std::ranges::reverse_view(middlewares)) {
    handler = m(std::move(handler));
  }
  return handler;
}

httpx::Middleware RequestID() {
  return [](httpx::Handler next) -> httpx::Handler {
    return [next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      // The answer's first field: room is made at once for the chain's
      // security fields and the handler's own, which would otherwise move
      // the fields' text again as they come.
      w.header().Reserve(kAnswerFieldRoom);
      agentkit::httpresponse::SetRequestID(w, r);
      next(w, r);
    };
  };
}

httpx::Middleware NoteClientAddress(bool trust_proxy) {
  return [trust_proxy](httpx::Handler next) -> httpx::Handler {
    return [trust_proxy, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      const bool trusted = trust_proxy && IsLoopback(r.remote_addr);
      // The forwarded address counts only from a trusted proxy: from anyone
      // else the field is not even looked for.
      const std::string_view address = kalvento::auth::ClientAddress(
          r.remote_addr, trusted ? r.header.Find("X-Forwarded-For") : std::string_view(), trusted);
      // The usual answer, the peer's own host, is what ClientAddressOf
      // derives without a note; only a different one is carried (nor is an
      // earlier note left to answer for this one).
      if (address != RemoteHost(r.remote_addr) || r.context.Value(kClientAddressKey) != nullptr) {
        r.context = ctx::WithValue(r.context, kClientAddressKey, std::string(address));
      }
      next(w, r);
    };
  };
}

std::string ClientAddressOf(const httpx::Request& r) {
  if (const std::string* noted = r.context.Value(kClientAddressKey)) return *noted;
  return std::string(RemoteHost(r.remote_addr));
}

httpx::Middleware SecurityHeaders() {
  return [](httpx::Handler next) -> httpx::Handler {
    return [next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      // Built once: every answer starts with these fields, and setting
      // them one by one was a measurable share of a cheap request.
      static const httpx::Header fields = [] {
        httpx::Header h;
        h.Set("X-Content-Type-Options", "nosniff");
        h.Set("X-Frame-Options", "DENY");
        h.Set("Referrer-Policy", "same-origin");
        h.Set("Cross-Origin-Opener-Policy", "same-origin");
        h.Set("Cross-Origin-Resource-Policy", "same-origin");
        h.Set("Permissions-Policy", "camera=(), microphone=(), geolocation=(), payment=()");
        h.Set("Content-Security-Policy", kContentSecurityPolicy);
        return h;
      }();
      w.header().SetAll(fields);
      next(w, r);
    };
  };
}

bool DrivesADevice(const httpx::Request& r) {
  const std::string& path = r.url.path;
  for (std::string_view device : kDevicePaths) {
    if (path == device) return true;
    if (path.size() > device.size() && path.starts_with(device) && path[device.size()] == '/') {
      return true;
    }
  }
  return r.method != "GET" && r.method != "HEAD" && path.starts_with("/api/v1/print/");
}

bool IsLocalPeer(const httpx::Request& r) {
  return r.remote_addr.empty() || IsLoopback(r.remote_addr);
}

httpx::Middleware RequireDeviceToken(std::string device_token, bool gate_admitted) {
  return [device_token = std::move(device_token),
          gate_admitted](httpx::Handler next) -> httpx::Handler {
    if (gate_admitted) return next;
    return [device_token, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      if (!DrivesADevice(r)) {
        next(w, r);
        return;
      }
      // Without a shared token a device answers only to this machine: a
      // remote caller must never reach the balances and printers unasked.
      const bool admitted =
          device_token.empty()
              ? IsLocalPeer(r)
              : crypto::EqualSecretString(r.header.Find(kDeviceTokenHeader), device_token);
      if (!admitted) {
        response::Error(w, apperr::New("auth.required"));
        return;
      }
      next(w, r);
    };
  };
}

const std::vector<std::string>& InstallationPaths() {
  static const std::vector<std::string> paths = {
      "/api/v1/installation/server",        "/api/v1/installation/resume",
      "/api/v1/installation/network/begin", "/api/v1/installation/network/prepare",
      "/api/v1/installation/network/poll",  "/api/v1/installation/network/redeem",
      "/api/v1/installation/network/renew", "/api/v1/installation/network/abandon",
  };
  return paths;
}

httpx::Middleware RejectActiveInstallationRequests() {
  return [](httpx::Handler next) -> httpx::Handler {
    return [next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      if (r.method == "POST" &&
          std::ranges::find(InstallationPaths(), r.url.path) != InstallationPaths().end()) {
        response::Error(w, apperr::New("setup.already_completed"));
        return;
      }
      next(w, r);
    };
  };
}

}  // namespace kalvento::httpapi::chain
