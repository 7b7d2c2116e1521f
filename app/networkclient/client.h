#pragma once

// The workstation's client of its server: every API request the workstation
// does not answer itself goes to the server it was paired with, over TLS
// verified against that server's own certificate authority and nothing
// else, to the paired host only, with the workstation's bearer device token.
// The staff member's server session lives in the client's own cookie jar,
// never in the window, so the window's requests cannot carry or read it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/httpapi/local_actor.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/windowcookies/windowcookies.h"
#include "internal/services/network/desktopprinting/server_exchange.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::networkclient {

// The fault of a request while the workstation has no usable server
// connection, and its cause.
using desktopprinting::kErrServerRequired;
using desktopprinting::ServerRequired;
inline const errs::Error kErrLocalSessionEnded = errs::New("networkclient: local session ended");

// The cookie that carries the staff member's session on the server.
inline constexpr std::string_view kSessionCookie = "kalvento_session";
inline constexpr std::string_view kDeviceSessionPath = "/api/v1/auth/device-session";
inline constexpr std::string_view kClientVersionHeader = "X-Kalvento-Client-Version";

// A whole answer of the server, its body read up to the client's limit.
using desktopprinting::Reply;

class Client final : public desktopprinting::ServerExchange {
 public:
  // A client of the connection; without a CA in it no server is trusted and
  // every exchange fails with kErrServerRequired. `dial` is for tests (none
  // means the system's).
  static errs::Result<std::shared_ptr<Client>> New(const startup::NetworkConnection& connection,
                                                   std::string client_version,
                                                   httpx::DialFunc dial = nullptr);

  // The reverse proxy: the request's cleaned path and query at the server,
  // hop-by-hop fields and the window's own cookies and credentials dropped,
  // the device token and the jar's session added; the answer as it came
  // (redirects included) without its hop-by-hop fields and cookies, which go
  // to the jar. An answer longer than the limit is network.response_too_large
  // when its length is declared, and cut off otherwise.
  void Forward(httpx::ResponseWriter& w, httpx::Request& r) const;

  // One request of the workstation's own with the device token and the
  // jar's session; the body is read up to the limit (above it,
  // network.response_too_large).
  errs::Result<Reply> Exchange(const ctx::Context& c, std::string_view method,
                               std::string_view path_and_query,
                               std::optional<std::string> body = std::nullopt) const override;

  // The workstation's signed-in staff member as the server sees them now
  // (the device-session view, within 10 s): the station, the session, a
  // context that ends with the caller's or when the session ends, and its
  // release. No session, or a session that changed while the check ran:
  // kErrLocalSessionEnded.
  errs::Result<httpapi::LocalActor> VerifyLocalActor(const ctx::Context& c) const;

  // The value of the session cookie in the jar; empty when there is none.
  std::string SessionCookie() const override;

  const std::string& host() const { return host_; }
  std::int64_t limit() const { return limit_; }

 private:
  Client() = default;

  httpx::Header OutboundHeader(const httpx::Header& from, std::string_view path) const;
  // Stores the answer's cookies and ends the actors of a session that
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

}  // namespace kalvento::app::networkclient
