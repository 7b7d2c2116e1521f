#pragma once

// The workstation's way to the server it was paired with: every request
// goes over TLS verified against that server's own certificate authority
// and nothing else, to the paired host only, with the workstation's bearer
// device token held in wiped memory up to the HTTP client. The staff
// member's server session lives in the forwarder's own cookie jar, never
// in the window, so the window's requests cannot carry or read it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/windowcookies/windowcookies.h"
#include "internal/services/bootstrap/connection_document.h"

namespace kalvento::networkforward {

// The cause of the fault a request gets while the workstation has no usable
// server connection.
inline const errs::Error kErrServerRequired =
    errs::New("networkclient: the operation requires the server");

// internal.unavailable caused by kErrServerRequired.
errs::Error ServerRequired();

// The cookie that carries the staff member's session on the server.
inline constexpr std::string_view kSessionCookie = "kalvento_session";
inline constexpr std::string_view kClientVersionHeader = "X-Kalvento-Client-Version";

// A whole answer of the server, its body read up to the forwarder's limit.
struct Reply {
  int status = 0;
  httpx::Header header;
  std::string body;
};

class Forwarder {
 public:
  // A forwarder to the document's server; without a CA in it no server is
  // trusted and every exchange fails with ServerRequired(). The limit must
  // be positive. `dial` is for tests (none means the system's).
  static errs::Result<std::unique_ptr<Forwarder>> New(
      const bootstrap::ServerConnectionDocument& document, const ossl::SecretBytes& device_token,
      std::int64_t response_limit, std::string client_version, httpx::DialFunc dial = nullptr);

  // The reverse proxy: the request's cleaned path and query at the server,
  // hop-by-hop fields and the window's own cookies and credentials dropped,
  // the device token and the jar's session added; the answer as it came
  // (redirects included) without its hop-by-hop fields and cookies, which go
  // to the jar. An answer longer than the limit is network.response_too_large
  // when its length is declared, and cut off otherwise. A failure is
  // returned before anything was written, for the caller to answer.
  errs::Result<void> Forward(httpx::ResponseWriter& w, httpx::Request& r) const;

  // One request of the workstation's own with the device token and the
  // jar's session; the body is read up to the limit (above it,
  // network.response_too_large).
  errs::Result<Reply> Exchange(const ctx::Context& c, std::string_view method,
                               std::string_view path_and_query,
                               std::optional<std::string> body = std::nullopt) const;

  // The value of the session cookie in the jar; empty when there is none.
  std::string SessionCookie() const;

  // Runs end when the jar's session next changes from `session`; none
  // (and end is run at once) when it already has. The release forgets it.
  std::optional<std::function<void()>> WatchSession(const std::string& session,
                                                    ctx::CancelFunc end) const;

  const std::string& host() const { return host_; }
  std::int64_t limit() const { return limit_; }

 private:
  Forwarder() = default;

  httpx::Header OutboundHeader(const httpx::Header& from, std::string_view path) const;
  // The bearer device token as the request's secret field.
  std::vector<httpx::SecretField> Credentials() const;
  // Stores the answer's cookies and ends the watchers of a session that
  // changed.
  void Remember(std::string_view path, const httpx::Header& header) const;

  std::string origin_;
  std::string host_;
  std::int64_t limit_ = 0;
  std::string client_version_;
  ossl::SecretBytes token_;
  std::optional<httpx::Client> http_;
  mutable windowcookies::DesktopCookieJar jar_;

  struct Watchers;
  std::shared_ptr<Watchers> watchers_;
};

}  // namespace kalvento::networkforward
