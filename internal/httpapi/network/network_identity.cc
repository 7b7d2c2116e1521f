/*
 * Tells a paired device its own identity. WithNetworkDeviceIdentity checks the pairing data, fixes
 * the identity when the handler is built and puts its route in front of the device's handler,
 * which gets every other path. RefuseUnpairedNetworkIdentity answers where there is no paired
 * device, and NetworkSetupTransportAllowed decides how much that answer tells.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/network/network_pairing.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/httpx/mux.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::network {
namespace {

const std::vector<std::string>& IdentityMethods() {
  static const std::vector<std::string> methods{"GET"};
  return methods;
}

bool ReadsIdentity(const httpx::Request& r) { return r.method == "GET" || r.method == "HEAD"; }

void ServeIdentity(const networksetup::Identity& identity, const tenant::ID& tenant,
                   httpx::ResponseWriter& w, const httpx::Request& r) {
  // Comes before the method check, so a POST with a query gets authz.forbidden and not the list of
  // allowed methods.
  if (!r.url.raw_path.empty() || !r.url.raw_query.empty() || r.url.force_query) {
    return response::Error(w, apperr::Forbidden("authz.forbidden"));
  }
  // HEAD is answered as GET without the body: Allow names it.
  if (!ReadsIdentity(r)) return response::MethodNotAllowed(w, IdentityMethods());
  chain::NoteRequestActivity(
      w, chain::RequestActivity{
             .user_id = "", .role = "", .device_id = identity.device_id, .tenant = tenant});
  // Encoded before the headers and status are written, so a failure can still be answered as a
  // problem.
  errs::Result<std::string> body = jsonx::Encode(identity);
  if (!body) return response::Error(w, apperr::Internal(body.error()));
  w.header().Set("Cache-Control", "no-store");
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  if (r.method == "GET") errs::Discard(w.Write(*body + "\n"));
}

}  // namespace

// All conditions must hold. A connection without TLS fails at once, and "TLSv1.1" passes the
// prefix test but not the comparison. An Origin header refuses the request by its mere presence,
// an Upgrade header only with a value.
bool NetworkSetupTransportAllowed(const httpx::Request& r) {
  // "TLSv1.3" and any later version sort after "TLSv1.2".
  return r.tls.has_value() && r.tls->version.starts_with("TLSv1.") && r.tls->version > "TLSv1.2" &&
         !r.header.Has("Origin") && r.header.Get("Upgrade").empty() && r.url.raw_query.empty() &&
         !r.url.force_query && r.url.raw_path.empty();
}

errs::Result<httpx::Handler> WithNetworkDeviceIdentity(httpx::Handler device_handler,
                                                       const tenant::ID& tenant,
                                                       const Options& options,
                                                       const networkpairing::Device& device) {
  // Checked before anything is built, so an empty handler, a revoked device or a zero or platform
  // tenant yields an error instead of a handler.
  const bool verified =
      device_handler && !tenant.IsZero() && !tenant.IsPlatform() && tenant.Validate() &&
      networksetup::Device{device.id, device.instance_id, device.name}.Validate() &&
      networkpairing::PairingHex(device.enrollment_generation, 16) && !device.revoked_at;
  if (!verified) return errs::Fail(errs::New("httpapi: verified network identity is required"));

  const logx::Logger logger = options.logger ? *options.logger : logx::Default();
  // A snapshot of the pairing: a later enrollment generation does not show in this handler, so a
  // changed device needs a new one.
  const networksetup::Identity identity{.tenant = tenant.String(),
                                        .device_id = device.id,
                                        .instance_id = device.instance_id,
                                        .enrollment_generation = device.enrollment_generation};
  // Holds the pattern for noting the route; requests are not served from this table, hence the
  // empty handler.
  auto table = std::make_shared<httpx::ServeMux>();
  table->Handle(std::string("GET ") + std::string(kNetworkIdentityPath),
                [](httpx::ResponseWriter&, httpx::Request&) {});
  httpx::Handler chain =
      chain::Chain([identity, tenant](httpx::ResponseWriter& w,
                                      httpx::Request& r) { ServeIdentity(identity, tenant, w, r); },
                   {chain::RecoverPanics(logger), chain::RequestID(), chain::SecurityHeaders(),
                    chain::LogRequests(logger, options.faults, options.activity),
                    chain::NoteRegisteredActivityRoute(table, table)});
  return httpx::Handler([chain = std::move(chain), device_handler = std::move(device_handler)](
                            httpx::ResponseWriter& w, httpx::Request& r) {
    // The path has to match exactly, and it is taken whatever the method, so a POST to it is
    // answered by the identity chain and does not reach the device's handler.
    if (r.url.path == kNetworkIdentityPath) return chain(w, r);
    device_handler(w, r);
  });
}

void RefuseUnpairedNetworkIdentity(httpx::ResponseWriter& w, const httpx::Request& r) {
  // Only a request over a permitted transport learns that the path exists: there GET and HEAD get
  // auth.required and a POST gets the allowed methods, while over "TLSv1.2" or on another path
  // they all get authz.forbidden.
  if (NetworkSetupTransportAllowed(r) && r.url.path == kNetworkIdentityPath) {
    if (ReadsIdentity(r)) return response::Error(w, apperr::Unauthenticated("auth.required"));
    return response::MethodNotAllowed(w, IdentityMethods());
  }
  response::Error(w, apperr::Forbidden("authz.forbidden"));
}

}  // namespace kalvento::httpapi::network
