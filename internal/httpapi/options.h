#pragma once

// The API handler's construction record: the ports, declared by the
// components that own their subjects, through which the routes reach the rest
// of the system. The composition root fills it; New keeps its own copy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/monitoring/recorder.h"
#include "internal/domain/stations/binding.h"
#include "internal/httpapi/analytics/analytics_routes.h"
#include "internal/httpapi/auth/auth_routes.h"
#include "internal/httpapi/batch/batch_routes.h"
#include "internal/httpapi/chain/deadline.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/static.h"
#include "internal/httpapi/info/info.h"
#include "internal/httpapi/inventory/inventory_routes.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/prescriptions/prescription_routes.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/producttypes/product_type_routes.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/httpapi/scale/scale_routes.h"
#include "internal/httpapi/settings/settings_routes.h"
#include "internal/httpapi/shipping/shipping_routes.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/httpapi/weighing/weighing_routes.h"
#include "internal/kernel/auth/activity.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/kernel/version/version.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/services/server/sessionpolicy/store.h"
#include "internal/services/setup/state.h"
#include "internal/services/signin/account_sessions.h"
#include "internal/services/signin/source.h"
#include "internal/services/syncclient/avatars.h"
#include "internal/store/changefeed/feed.h"
#include "internal/webui/tree.h"

namespace kalvento::setup {
class Repository;
}

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi {

struct Options {
  std::shared_ptr<domain::stations::WorkstationBinding> workstation;  // optional
  bool socketless_native = false;
  chain::WebFS web_fs;                                       // required
  std::optional<logx::Logger> logger;                        // the process default when absent
  domain::monitoring::ActivityRecorder* activity = nullptr;  // optional
  domain::monitoring::FaultRecorder* faults = nullptr;       // optional
  std::optional<urlx::URL> public_origin;
  // The shared device token; empty: only loopback peers and in-process
  // callers may drive devices.
  std::string device_token;
  info::Runtime info;
  std::optional<chain::SessionOptions> sessions;
  // Whether sessions' policy answers from memory just now, usually into the
  // policy's own object; absent: a stored policy is read from the store for
  // every signed-in request, so no such request is answered from memory.
  const sessionpolicy::MemoryAnswers* session_policy_memory = nullptr;
  setup::SetupState* setup = nullptr;               // optional
  setup::SetupState* setup_state_reader = nullptr;  // replaces setup when set
  bool setup_server = false;
  // Take the client address from X-Forwarded-For (only from a loopback
  // peer, the proxy in front of this process).
  bool trust_proxy = false;

  // The program's build identity for health and version.
  version::Info version;
  store::changefeed::DataChangesReader* data_changes = nullptr;  // optional
  // Sign-in, password change and the account directory; optional.
  std::shared_ptr<signin::AccountSource> sign_in;
  std::optional<kalvento::auth::Throttle> login_throttle;           // kind login
  std::optional<kalvento::auth::Throttle> password_throttle;        // kind password
  std::shared_ptr<signin::AccountSessionService> account_sessions;  // optional
  // Sign-in records each account here; a roster that also offers
  // domain::settings::AccountNameRoster takes confirmed display names.
  domain::settings::AccountRoster* roster = nullptr;
  // Takes a confirmed display name into the roster, usually into roster's
  // object; absent: the name is only the account service's.
  domain::settings::AccountNameRoster* account_names = nullptr;
  // The pharmacy's language; without it the set-up record's.
  std::function<std::string(const ctx::Context&)> pharmacy_language;
  std::shared_ptr<const setup::Repository> setup_record;  // optional
  // What the views answered from memory read, each true while it is held
  // so that reading it takes no store call. Unset: the views that need it
  // may read the store, so their routes stay on a worker.
  struct MemoryViews {
    // The set-up record, with the gate (info, the session view, and every
    // view below).
    std::function<bool()> setup;
    // The staff records of the installation's pharmacy (the staff list and
    // the settings).
    std::function<bool()> staff;
    // Its settings document (the settings).
    std::function<bool()> settings;
  };
  MemoryViews views_from_memory;
  auth::AccountsDeps accounts;
  // The display-name change at the account service; optional.
  std::shared_ptr<signin::AccountSource> account_profiles;
  syncclient::AvatarService* avatars = nullptr;                    // optional
  store::changefeed::ChangePublisher* change_publisher = nullptr;  // optional
  auth::StaffDeps staff;
  // The order routes; without a lock identity the handler builds one over
  // the workstation, the station table and the account sessions.
  orders::OrdersDeps orders;
  stations::StationsDeps stations;
  // Without an order record of its own the prescription family checks
  // order locks with the order routes' record.
  httpapi::prescriptions::PrescriptionsDeps prescriptions;
  httpapi::shipping::ShippingDeps shipping;
  inventory::InventoryDeps inventory;
  analytics::AnalyticsDeps analytics;
  inventory::ConsumablesDeps consumables;
  batch::BatchProductionDeps batch_production;
  producttypes::ProductTypeDeps product_types;
  // Without an order record of its own the weighing family completes
  // orders with the order routes' record.
  weighing::WeighingDeps weighing;
  // The balance routes; all empty without a running balance.
  scale::ScaleDeps scale;
  // The settings document, its partner tests and the pharmacy logo.
  settings::SettingsDeps settings;
  // The device assignment; without a record of its own the routes use
  // setup_record.
  scale::DevicesDeps devices;
  // The server's card station; no station when empty.
  releases::QesStationDeps qes_station;
  // The print service, its test printer and the simulated flag; all empty
  // when printing is not wired.
  printing::PrintingDeps printing;

  // On a native server: the freshness sources the console's sync shows
  // beside the pharmacy's own (the account roster's). The console is a
  // handler of its own (httpapi/console) built over these options.
  std::shared_ptr<domain::analytics::FreshnessSource> server_additional_sync;

  // Set only by the handlers built inside this component and by its tests.
  // The device identifier of the activity step (a per-workstation handler).
  std::string activity_device_id;
  // Every request already passed the network gate's device admission (a
  // paired workstation's handler): device-driving requests need no shared
  // device token.
  bool network_gate_admitted = false;
  // Replaces the route budget table.
  chain::BudgetFunc request_budget;
  // Mounts only the core routes (info, installation paths, faults, help
  // codes), so that tests can stand in handlers of their own for the
  // families.
  bool core_routes_only = false;
  // Adds routes after all others.
  std::function<void(chain::APIMux&)> extra_routes;
};

// The set-up state the options answer with: the reader, else the set-up
// record, else none.
setup::SetupState* SetupStateOf(const Options& options);

}  // namespace kalvento::httpapi
