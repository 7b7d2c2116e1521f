#include "internal/httpapi/networkdevice/network_device_handler.h"

#include <utility>
#include <vector>

#include "internal/domain/stations/binding.h"
#include "internal/domain/stations/registry.h"
#include "internal/domain/stations/station.h"
#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/mount.h"
#include "internal/httpapi/networkdevice/network_printing.h"
#include "internal/httpapi/networkdevice/network_relay.h"
#include "internal/httpapi/producttypes/product_type_routes.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::networkdevice {
namespace {

namespace ds = domain::stations;

errs::Error DeviceForbidden() { return apperr::Forbidden("authz.forbidden"); }

// The device as a station: its id checked, its name checked as a label.
errs::Result<ds::Station> RegisteredStation(const NetworkDeviceOptions& device) {
  const errs::Error invalid = errs::New("httpapi: invalid registered network device");
  if (!ds::ParseStationID(device.id)) return errs::Fail(invalid);
  const ds::Draft draft{.id = device.id, .label = device.name, .room = ds::Room::kNone};
  errs::Result<std::vector<ds::Station>> resolved = ds::ResolveStations({&draft, 1});
  if (!resolved || resolved->size() != 1) return errs::Fail(invalid);
  return resolved->front();
}

// The server's options for one device; what the server built them with
// stays untouched.
errs::Result<Options> DeviceOptions(const Options& server, const NetworkDeviceOptions& device) {
  KV_ASSIGN_OR_RETURN(const ds::Station station, RegisteredStation(device));
  KV_ASSIGN_OR_RETURN(kalvento::auth::Signer signer,
                      server.sessions->signer->ForEnrollment(device.tenant, device.id,
                                                             device.enrollment_generation));
  auto lookup = std::make_shared<ds::Workstation>(
      device.workstations, ds::WorkstationIdentity{.id = station.id, .label = station.label});

  Options o = server;
  o.info.network_client = true;
  o.sessions->signer = std::move(signer);
  o.activity_device_id = device.id;
  o.workstation = ds::BindingOf(lookup);
  o.stations.workstation = lookup;
  o.sign_in = std::make_shared<NetworkDeviceSignIn>(device.accounts, device.tenant);
  o.accounts.directory = device.accounts;
  o.account_profiles = device.accounts;
  o.batch_production.release.reauth = device.approver;
  o.product_types.approvals = device.approver;
  o.weighing.release.reauth = device.approver;
  o.orders.release.reauth = device.approver;
  o.weighing.capture_device_id = device.id;
  o.socketless_native = false;
  o.trust_proxy = false;
  // Only the network gate, which admitted the device by its own token,
  // reaches this handler.
  o.network_gate_admitted = true;
  return o;
}

}  // namespace

errs::Result<void> NetworkDeviceSignIn::ChangePassword(const ctx::Context& c,
                                                       const accounts::PasswordChange& change) {
  if (change.pharmacy_id != scope_.String()) return errs::Fail(DeviceForbidden());
  return next_->ChangePassword(c, change);
}

errs::Result<signin::Result> NetworkDeviceSignIn::SignIn(const ctx::Context& c,
                                                         const accounts::Credentials& credentials) {
  KV_ASSIGN_OR_RETURN(signin::Result result, next_->SignIn(c, credentials));
  errs::Result<tenant::ID> scope = result.Scope();
  if (!scope || *scope != scope_) return errs::Fail(DeviceForbidden());
  return result;
}

httpx::Handler DeviceSessionMarker(httpx::Handler next) {
  return [next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.method == "GET" && r.url.path == kDeviceSessionPath) {
      r.context = auth::WithDeviceSessionRequest(r.context);
      r.header.Set(chain::kBackgroundHeader, "1");
    }
    next(w, r);
  };
}

errs::Result<httpx::Handler> NewNetworkDeviceHandler(const Options& server,
                                                     const NetworkDeviceOptions& device) {
  NetworkDeviceOptions d = device;
  if (d.local_print_max_document_bytes == 0) {
    d.local_print_max_document_bytes = kMaxLocalPrintDocumentBytes;
  }
  if (d.local_print_max_document_bytes < 1 ||
      d.local_print_max_document_bytes > kMaxLocalPrintDocumentBytes) {
    return errs::Fail(errs::New("httpapi: invalid local print document budget"));
  }
  if (!server.sessions || !server.sessions->signer || !server.sessions->activity ||
      d.workstations == nullptr || d.accounts == nullptr) {
    return errs::Fail(errs::New("httpapi: network device dependencies are incomplete"));
  }
  KV_ASSIGN_OR_RETURN(Options o, DeviceOptions(server, d));

  // The device-session view answers over the same specialised options
  // (without this route itself, which the view does not need).
  auto view_options = std::make_shared<const auth::AuthDeps>(AuthDepsOf(o));
  o.extra_routes = [earlier = server.extra_routes,
                    view = auth::HandleSession(view_options)](chain::APIMux& mux) {
    if (earlier) earlier(mux);
    mux.Handle(std::string("GET ") + std::string(kDeviceSessionPath), view);
  };
  auto specialised = std::make_shared<const Options>(o);
  KV_ASSIGN_OR_RETURN(std::unique_ptr<API> built, New(o));
  std::shared_ptr<const API> api = std::move(built);
  httpx::Handler handler = DeviceSessionMarker(
      [api](httpx::ResponseWriter& w, httpx::Request& r) { api->ServeHTTP(w, r); });
  handler = WithNetworkPrinting(std::move(handler), specialised, d);
  if (d.hardware) handler = WithNetworkHardware(std::move(handler), d.hardware, specialised);
  return handler;
}

}  // namespace kalvento::httpapi::networkdevice
