#include "app/networkclient/client.h"

#include <chrono>

#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::app::networkclient {

namespace {

constexpr auto kVerifyLimit = std::chrono::seconds(10);

}  // namespace

errs::Result<std::shared_ptr<Client>> Client::New(const startup::NetworkConnection& connection,
                                                  std::string client_version,
                                                  httpx::DialFunc dial) {
  if (connection.response_limit <= 0) return errs::Fail(startup::kErrNetworkResponseLimit);
  KV_ASSIGN_OR_RETURN(std::unique_ptr<networkforward::Forwarder> forwarder,
                      networkforward::Forwarder::New(connection.document, connection.device_token,
                                                     connection.response_limit,
                                                     std::move(client_version), std::move(dial)));
  return std::shared_ptr<Client>(new Client(std::move(forwarder)));
}

void Client::Forward(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (errs::Result<void> forwarded = forwarder_->Forward(w, r); !forwarded) {
    httpapi::response::Error(w, forwarded.error());
  }
}

errs::Result<httpapi::local::LocalActor> Client::VerifyLocalActor(const ctx::Context& c) const {
  const std::string before = SessionCookie();
  if (before.empty()) return errs::Fail(kErrLocalSessionEnded);
  auto [limited, cancel] = ctx::WithTimeout(c, kVerifyLimit);
  errs::Result<Reply> reply = Exchange(limited, "GET", kDeviceSessionPath);
  cancel();
  if (!reply) return errs::Fail(reply.error());
  if (reply->status == 401) return errs::Fail(kErrLocalSessionEnded);
  if (reply->status != 200) return errs::Fail(apperr::New("internal.unavailable"));
  if (SessionCookie() != before) return errs::Fail(kErrLocalSessionEnded);
  httpapi::auth::SessionView view;
  KV_TRY(jsonx::Decode(reply->body, view));
  // A demonstration server's pharmacy is "demo"; the local handlers decide
  // whether its session may use the workstation's devices.
  KV_ASSIGN_OR_RETURN(const tenant::ID tenant, networksetup::ParseServerTenant(view.pharmacy.id));
  httpapi::local::LocalActor actor;
  actor.station = view.workstation.id;
  actor.device = view.device_id.value_or("");
  actor.session.subject = view.user.id;
  actor.session.scope = authz::Scope::kTenant;
  actor.session.tenant = tenant;
  actor.session.role = httpapi::auth::RoleOf(view.user.role);
  actor.session.version = view.session.session_version;
  actor.session.expires_at = view.session.expires_at.Time();
  auto [tied, end] = ctx::WithCancel(c);
  std::optional<std::function<void()>> release = forwarder_->WatchSession(before, end);
  if (!release) return errs::Fail(kErrLocalSessionEnded);
  actor.context = tied;
  actor.release = std::move(*release);
  return actor;
}

}  // namespace kalvento::app::networkclient
