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

void RegisterInstallationRoutes(APIMux& mux) {
  for (const std::string& path : InstallationPaths()) {
    mux.Handle("POST " + path, [](httpx::ResponseWriter& w, httpx::Request&) {
      response::Error(w, apperr::New("setup.already_completed"));
    });
  }
}

// The session view names the caller's station from the pharmacy's list.
std::function<std::string(const ctx::Context&, const tenant::ID&, std::string_view)> StationLabelOf(
    domain::stations::Manager* manager) {
  if (manager == nullptr) return {};
  return [manager](const ctx::Context& c, const tenant::ID& tenant, std::string_view id) {
    return manager->Label(c, tenant, id);
  };
}

}  // namespace

AuthDeps AuthDepsOf(const Options& options) {
  return AuthDeps{.logger = options.logger,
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

std::shared_ptr<APIMux> NewAPIMux(const Options& options) {
  auto mux = std::make_shared<APIMux>();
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
  info.has_session = [](const ctx::Context& c) { return SessionIn(c) != nullptr; };
  mux->Handle("GET /api/v1/info", info.Handler());
  RegisterInstallationRoutes(*mux);
  if (families) {
    const AuthDeps auth = AuthDepsOf(options);
    RegisterAuthRoutes(*mux, auth);
    RegisterAccountRoutes(*mux, auth);
    RegisterSessionPolicyRoutes(*mux, auth);
    DevicesDeps devices = options.devices;
    if (!devices.setup) devices.setup = options.setup_record;
    RegisterDevices(*mux, std::move(devices));
  }
  RegisterFaultRoutes(*mux, options.faults);
  RegisterHelpCodeRoutes(*mux);
  if (families) {
    OrdersDeps orders = options.orders;
    if (!orders.lock_identity)
      orders.lock_identity =
          LockIdentityOf(options.workstation, options.stations.manager, options.account_sessions);
    RegisterOrders(*mux, orders);
    RegisterStations(*mux, options.stations);
    prescriptions::PrescriptionsDeps inbox = options.prescriptions;
    if (!inbox.orders) inbox.orders = std::make_shared<const OrdersDeps>(orders);
    prescriptions::RegisterPrescriptions(*mux, inbox);
    WeighingDeps weighing = options.weighing;
    if (!weighing.orders) weighing.orders = std::make_shared<const OrdersDeps>(orders);
    RegisterWeighing(*mux, weighing);
    RegisterScale(*mux, options.scale);
    RegisterQESStation(*mux, options.qes_station);
    shipping::RegisterShipping(*mux, options.shipping);
    // PINs of a server installation, and of the workstations paired with
    // it, are managed on the server console only.
    StaffDeps staff = options.staff;
    staff.management_pin_only =
        staff.management_pin_only || options.setup_server || !options.activity_device_id.empty();
    RegisterStaff(*mux, staff);
    RegisterInventory(*mux, options.inventory);
    RegisterAnalytics(*mux, options.analytics);
    RegisterConsumables(*mux, options.consumables);
    RegisterBatchProduction(*mux, options.batch_production);
    RegisterProductTypes(*mux, options.product_types);
    RegisterSettings(*mux, options.settings);
    RegisterPrint(*mux, PrintDepsOf(options.printing));
  }
  if (options.extra_routes) options.extra_routes(*mux);
  return mux;
}

}  // namespace kalvento::httpapi
