#pragma once

// The steps NewHandler takes, in their order, and what they hand on. Each
// step reads what the earlier ones built and adds its own to the parts; the
// API's options fill up as the steps go. Only the composition root's own
// files include this.

#include <memory>
#include <optional>
#include <string>

#include "app/connections/integrations.h"
#include "app/logging/activity_log.h"
#include "app/wiring/cycles_start.h"
#include "app/wiring/domain_wiring.h"
#include "app/wiring/handler_options.h"
#include "app/wiring/integrations_open.h"
#include "app/wiring/native_server_parts.h"
#include "app/wiring/network_devices.h"
#include "app/wiring/product_parts.h"
#include "app/wiring/release_parts.h"
#include "app/wiring/server_management_parts.h"
#include "app/wiring/server_runtime.h"
#include "app/wiring/session_parts.h"
#include "app/wiring/shop_parts.h"
#include "internal/domain/settings/roster.h"
#include "internal/domain/settings/service.h"
#include "internal/domain/staff/service.h"
#include "internal/httpapi/console/console.h"
#include "internal/httpapi/options.h"
#include "internal/integrations/pharmacylogo/logo_surface.h"
#include "internal/platform/ossl/secret.h"
#include "internal/repository/readcache/cached_store.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/settings/staff_records.h"
#include "internal/services/setup/memo.h"
#include "internal/store/blob/latch.h"
#include "internal/store/postgres/store.h"

namespace date {
class time_zone;
}

namespace kalvento::app::wiring {

// What the steps have built so far. Once built, the parts own every service
// the API's options, the console and the network handlers point at, so the
// runtime and the handlers keep them for as long as any of them lives.
struct HandlerParts {
  explicit HandlerParts(Options opts)
      : options(std::move(opts)),
        config(options.config),
        log(options.logger.value_or(logx::Default())) {}
  HandlerParts(const HandlerParts&) = delete;
  HandlerParts& operator=(const HandlerParts&) = delete;

  const Options options;
  const startup::Config& config;
  const logx::Logger log;
  httpapi::chain::WebFS web{};

  // Stores.
  std::shared_ptr<store::Store> st{};
  std::shared_ptr<repository::readcache::Cache> read_cache{};
  // The write latch of the store's guard and the guard's housekeeping view
  // (which honours the latch and never trips it), valid as long as st.
  std::shared_ptr<store::blob::Latch> latch{};
  store::Documents* housekeeping = nullptr;
  // The PostgreSQL store at the bottom of st, valid as long as st: what
  // hears the database's announcements listens on it.
  store::postgres::Store* backend = nullptr;

  // Staff and sign-in.
  SessionParts session{};
  std::shared_ptr<const setup::Repository> setup_repo{};
  std::optional<ossl::SecretBytes> release_key{};
  const date::time_zone* location = nullptr;
  std::shared_ptr<installation::InstallationIdentitySource> identity{};
  // A native server's binding, gate and management records; none elsewhere.
  std::optional<NativeServerParts> native{};
  std::shared_ptr<repository::settings::Repository> settings_repo{};
  std::shared_ptr<domain::settings::Service> settings{};
  std::shared_ptr<repository::settings::StaffRecords> staff_records{};
  // The staff and accounts routes' staff service, shared with the server
  // console's staff page.
  std::shared_ptr<domain::staff::Service> staff_service{};
  std::optional<auth::StaffSigner> station_tokens{};
  std::shared_ptr<domain::settings::SettingsRoster> roster{};
  std::shared_ptr<logging::RuntimeActivity> activity{};
  std::unique_ptr<logging::ActivityFaults> faults{};
  std::unique_ptr<store::changefeed::TrackerFeed> feed{};
  std::string account_origin{};

  // Foreign systems.
  OpenedIntegrations opened{};
  std::shared_ptr<app::connections::Integrations> record{};
  integrations::release::Adapters release{};

  // Settings.
  httpapi::console::Sources console_sources{};
  std::shared_ptr<pharmacylogo::LogoSurface> logo_surface{};

  // Stations and orders.
  QESStation qes{};
  std::optional<ProductParts> products{};
  DemoModeFunc demo_mode{};
  ShopSearchParts search{};

  // What only the routes use.
  std::unique_ptr<domain::stations::FillingProfiles> station_filling{};
  std::unique_ptr<domain::stations::Manager> station_manager{};
  std::unique_ptr<domain::approvals::Queue> batch_approvals{};
  std::unique_ptr<domain::analytics::PurchaseCatalogSource> purchase_catalogue{};
  std::unique_ptr<domain::analytics::StaffReportReader> staff_report{};

  // Printing.
  httpapi::printing::PrintingDeps printing{};

  // Cycles.
  std::unique_ptr<RuntimeCycles> cycles{};

  // Management (a native server's; empty elsewhere).
  std::shared_ptr<const NetworkDevices> network_devices{};
  std::shared_ptr<const ServerManagementParts> management{};
  httpx::Handler network{};
  httpx::Handler console{};
  std::optional<BackupSources> backups{};
  // The pharmacy master data the logo cycle keeps current.
  std::shared_ptr<servermanagement::Pharmacy> server_pharmacy{};

  // The API's options, filled by every step.
  httpapi::Options o{};
};

// The requests this runtime cannot serve at all, refused before anything
// opens.
errs::Result<void> RefuseUnservedStart(HandlerParts& p);
// The store with its in-memory reads.
errs::Result<void> OpenStores(HandlerParts& p);
// The session parts, the keys and zone, the installation's identity (a
// native server's binding) and the settings repository.
errs::Result<void> OpenSessions(HandlerParts& p);
// The partner systems, checked against the source rules.
errs::Result<void> AddForeignSystems(HandlerParts& p);
// Staff, the activity log and the options' sign-in, session and info
// fields.
errs::Result<void> AddStaffAndSignIn(HandlerParts& p);
// The settings routes, the logo and a native server's console sources.
errs::Result<void> AddSettings(HandlerParts& p);
// Stations, orders, prescriptions, shipping, products and the domains.
errs::Result<void> AddStationsAndOrders(HandlerParts& p);
// The balance, the weighing bench and the qualified releases' station.
errs::Result<void> AddWeighingAndReleases(HandlerParts& p);
// The print service and what it draws from.
errs::Result<void> AddPrinting(HandlerParts& p);
// The analytics routes' figures.
errs::Result<void> AddAnalytics(HandlerParts& p);
// The background cycles (built, not started).
errs::Result<void> AddCycles(HandlerParts& p);
// The showroom, the demonstration data and the set-up routes.
errs::Result<void> AddSetupRoutes(HandlerParts& p);
// A server's paired workstations, its management, network runtime,
// console and backups.
errs::Result<void> AddManagement(HandlerParts& p);
// Keeps the runtime's memory current from the store's announcements.
void ListenForAnnouncements(HandlerParts& p, std::shared_ptr<setup::RecordMemo> memo,
                            ServerRuntime& runtime);
// The pharmacy logo's background cycle.
void AddLogoCycle(HandlerParts& p);

}  // namespace kalvento::app::wiring
