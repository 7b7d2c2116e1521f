/*
 * Builds the API router by registering the route families on one mux, each with its part of the
 * options. Missing dependencies are filled in on local copies, so the caller's options stay
 * unchanged. The sign-in, account and session-policy families share one set of dependencies, and
 * the orders dependencies, once complete, also back the prescription and weighing families unless
 * the options bring others. With core_routes_only just the info, installation, fault, help-code
 * and extra routes are mounted.
 */
#include "internal/httpapi/mount.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/httpapi/analytics/analytics_routes.h"
#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/batch/batch_routes.h"
#include "internal/httpapi/chain/faults.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/inventory/inventory_routes.h"
#include "internal/httpapi/prescriptions/prescription_routes.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/producttypes/product_type_routes.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/scale/scale_routes.h"
#include "internal/httpapi/settings/settings_routes.h"
#include "internal/httpapi/shipping/shipping_routes.h"
#include "internal/httpapi/system_routes.h"
#include "internal/httpapi/weighing/weighing_routes.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi {
namespace {

// Answers a POST to each installation path with the same fault, without looking at the request or
// touching any state.
void RegisterInstallationRoutes(chain::APIMux& mux) {
  for (const std::string& path : chain::InstallationPaths()) {
    mux.Handle("POST " + path, [](httpx::ResponseWriter& w, httpx::Request&) {
      response::Error(w, apperr::New("setup.already_completed"));
    });
  }
}

// The session view names the caller's station from the pharmacy's list.
std::function<std::string(const ctx::Context&, const tenant::ID&, std::string_view)> StationLabelOf(
    domain::stations::Manager* manager) {
  // Without a manager the result is an empty function, not one that returns an empty label;
  // whoever calls it has to test it first, as calling an empty std::function throws.
  if (manager == nullptr) return {};
  // The manager is captured as a raw pointer, so it has to outlive this function and the handlers
  // that hold it.
  return [manager](const ctx::Context& c, const tenant::ID& tenant, std::string_view id) {
    return manager->Label(c, tenant, id);
  };
}

}  // namespace

auth::AuthDeps AuthDepsOf(const Options& options) {
  return auth::AuthDeps{.logger = options.logger,
                        .sessions = options.sessions,
                        .workstation = options.workstation,
                        .station_label = StationLabelOf(options.stations.manager),
                        .activity_device_id = options.activity_device_id,
                        .setup_server = options.setup_server,
                        .sign_in = options.sign_in,
                        .login_throttle = options.login_throttle,
                        .password_throttle = options.password_throttle,
                        .account_sessions = options.account_sessions,
                        .roster = options.roster,
                        .account_names = options.account_names,
                        .language_source = options.pharmacy_language,
                        .setup_record = options.setup_record,
                        .accounts = options.accounts,
                        .account_profiles = options.account_profiles,
                        .avatars = options.avatars,
                        .change_publisher = options.change_publisher};
}

std::shared_ptr<chain::APIMux> NewAPIMux(const Options& options) {
  auto mux = std::make_shared<chain::APIMux>();
  // Families of other parts of the API mount here in this order as they
  // arrive: system routes, data changes, info, set-up wizard, installation
  // paths, sign-in and accounts, session policy, account, devices, faults,
  // help codes, the domain families, then the extra routes.
  const bool families = !options.core_routes_only;
  if (families) {
    RegisterSystemRoutes(*mux, options);
    mux->Handle("GET /api/v1/data-changes", HandleDataChanges(options.data_changes));
  }
  info::Runtime info = options.info;
  info.portal_before_sign_in = options.socketless_native;
  // Asks the request's own context, so the answer is found per request although the handler is
  // built once. It replaces any has_session that came with options.info.
  info.has_session = [](const ctx::Context& c) { return chain::SessionIn(c) != nullptr; };
  mux->Handle("GET /api/v1/info", info.Handler());
  RegisterInstallationRoutes(*mux);
  if (families) {
    const auth::AuthDeps auth = AuthDepsOf(options);
    auth::RegisterAuthRoutes(*mux, auth);
    auth::RegisterAccountRoutes(*mux, auth);
    auth::RegisterSessionPolicyRoutes(*mux, auth);
    scale::DevicesDeps devices = options.devices;
    // A setup given with the device options wins; the general setup record steps in only when
    // there is none.
    if (!devices.setup) devices.setup = options.setup_record;
    scale::RegisterDevices(*mux, std::move(devices));
  }
  chain::RegisterFaultRoutes(*mux, options.faults);
  chain::RegisterHelpCodeRoutes(*mux);
  if (families) {
    orders::OrdersDeps orders = options.orders;
    // Has to be settled before the orders dependencies are used below: the prescription and
    // weighing families may receive copies of them, and a copy made earlier would lack the lock
    // identity.
    if (!orders.lock_identity)
      orders.lock_identity = orders::LockIdentityOf(options.workstation, options.stations.manager,
                                                    options.account_sessions);
    orders::RegisterOrders(*mux, orders);
    stations::RegisterStations(*mux, options.stations);
    prescriptions::PrescriptionsDeps inbox = options.prescriptions;
    // A copy under shared ownership, since the local orders object ends with this function while
    // the handlers live on.
    if (!inbox.orders) inbox.orders = std::make_shared<const orders::OrdersDeps>(orders);
    prescriptions::RegisterPrescriptions(*mux, inbox);
    weighing::WeighingDeps weighing = options.weighing;
    // Made from the same completed orders dependencies, so weighing and the order routes get their
    // lock identity from one source unless the options bring their own.
    if (!weighing.orders) weighing.orders = std::make_shared<const orders::OrdersDeps>(orders);
    weighing::RegisterWeighing(*mux, weighing);
    scale::RegisterScale(*mux, options.scale);
    releases::RegisterQESStation(*mux, options.qes_station);
    shipping::RegisterShipping(*mux, options.shipping);
    // PINs of a server installation, and of the workstations paired with
    // it, are managed on the server console only.
    auth::StaffDeps staff = options.staff;
    // One reason is enough and nothing here turns the flag back off: with the option and
    // setup_server both false, a non-empty activity_device_id still makes it true.
    staff.management_pin_only =
        staff.management_pin_only || options.setup_server || !options.activity_device_id.empty();
    auth::RegisterStaff(*mux, staff);
    inventory::RegisterInventory(*mux, options.inventory);
    analytics::RegisterAnalytics(*mux, options.analytics);
    inventory::RegisterConsumables(*mux, options.consumables);
    batch::RegisterBatchProduction(*mux, options.batch_production);
    producttypes::RegisterProductTypes(*mux, options.product_types);
    settings::RegisterSettings(*mux, options.settings);
    printing::RegisterPrint(*mux, printing::PrintDepsOf(options.printing));
  }
  // Runs last and outside the families check, so a router with core routes only gets its extra
  // routes too; an empty function means there are none.
  if (options.extra_routes) options.extra_routes(*mux);
  return mux;
}

}  // namespace kalvento::httpapi
