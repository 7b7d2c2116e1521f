#pragma once

// The workstation's client of its server as the desktop edition wires it:
// the forwarder of networkforward over the connection of the activated
// profile, and the local actor's check against the server's device-session
// view, which the desktop handler's local routes ask for.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/httpapi/local/local_actor.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/windowcookies/windowcookies.h"
#include "internal/services/network/desktopprinting/server_exchange.h"
#include "internal/services/network/networkforward/forwarder.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::networkclient {

// The cause of the fault a request gets while the workstation has no usable
// server connection.
inline const errs::Error& kErrServerRequired = networkforward::kErrServerRequired;
inline const errs::Error kErrLocalSessionEnded = errs::New("networkclient: local session ended");

// internal.unavailable caused by kErrServerRequired.
inline errs::Error ServerRequired() { return networkforward::ServerRequired(); }

inline constexpr std::string_view kSessionCookie = networkforward::kSessionCookie;
inline constexpr std::string_view kDeviceSessionPath = "/api/v1/auth/device-session";
inline constexpr std::string_view kClientVersionHeader = networkforward::kClientVersionHeader;

using Reply = networkforward::Reply;

class Client final : public desktopprinting::ServerExchange {
 public:
  // A client of the connection; without a CA in it no server is trusted and
  // every exchange fails with kErrServerRequired. `dial` is for tests (none
  // means the system's).
  static errs::Result<std::shared_ptr<Client>> New(const startup::NetworkConnection& connection,
                                                   std::string client_version,
                                                   httpx::DialFunc dial = nullptr);

  // The forwarder's reverse proxy; a failure is answered as its fault.
  void Forward(httpx::ResponseWriter& w, httpx::Request& r) const;

  // One request of the workstation's own (see networkforward::Forwarder).
  errs::Result<Reply> Exchange(const ctx::Context& c, std::string_view method,
                               std::string_view path_and_query,
                               std::optional<std::string> body = std::nullopt) const override {
    return forwarder_->Exchange(c, method, path_and_query, std::move(body));
  }

  // The workstation's signed-in staff member as the server sees them now
  // (the device-session view, within 10 s): the station, the session, a
  // context that ends with the caller's or when the session ends, and its
  // release. No session, or a session that changed while the check ran:
  // kErrLocalSessionEnded.
  errs::Result<httpapi::local::LocalActor> VerifyLocalActor(const ctx::Context& c) const;

  // The value of the session cookie in the jar; empty when there is none.
  std::string SessionCookie() const override { return forwarder_->SessionCookie(); }

  const std::string& host() const { return forwarder_->host(); }
  std::int64_t limit() const { return forwarder_->limit(); }

 private:
  explicit Client(std::unique_ptr<networkforward::Forwarder> forwarder)
      : forwarder_(std::move(forwarder)) {}

  std::unique_ptr<networkforward::Forwarder> forwarder_;
};

}  // namespace kalvento::app::networkclient
