#include "app/wiring/new_handler.h"

#include <date/tz.h>

#include "app/balance/running_scale.h"
#include "app/balance/weighing_wiring.h"
#include "app/cardstation/station.h"
#include "app/connections/interim.h"
#include "app/installation/installation_identity.h"
#include "app/installation/installation_pharmacies.h"
#include "app/logging/activity_log.h"
#include "app/pharmacylogo/logo_cycle.h"
#include "app/pharmacylogo/logo_surface.h"
#include "app/runtime/demo_documents.h"
#include "app/runtime/demonstration.h"
#include "app/runtime/freshness_cycle.h"
#include "app/runtime/open_store.h"
#include "app/runtime/showcase.h"
#include "app/wiring/backup_scopes.h"
#include "app/wiring/cycles_start.h"
#include "app/wiring/domain_wiring.h"
#include "app/wiring/integrations_open.h"
#include "app/wiring/native_server_parts.h"
#include "app/wiring/network_devices.h"
#include "app/wiring/print_parts.h"
#include "app/wiring/print_sources.h"
#include "app/wiring/product_parts.h"
#include "app/wiring/release_parts.h"
#include "app/wiring/search_failure_log.h"
#include "app/wiring/server_console.h"
#include "app/wiring/server_console_sources.h"
#include "app/wiring/server_management_parts.h"
#include "app/wiring/server_network.h"
#include "app/wiring/session_parts.h"
#include "app/wiring/shop_parts.h"
#include "app/wiring/weighing_parts.h"
#include "app/workstation/open.h"
#include "internal/documents/printdocuments/documents.h"
#include "internal/documents/renderers/batchdocuments.h"
#include "internal/domain/consumables/service.h"
#include "internal/domain/monitoring/error_ring.h"
#include "internal/domain/orders/search_jobs.h"
#include "internal/domain/settings/service.h"
#include "internal/domain/shipping/coordinator.h"
#include "internal/domain/shipping/operator_log.h"
#include "internal/domain/shipping/recoverer.h"
#include "internal/domain/shipping/retention.h"
#include "internal/domain/staff/service.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/session.h"
#include "internal/httpapi/setup_routes.h"
#include "internal/integrations/carrier/client_for.h"
#include "internal/integrations/carrier/fetcher.h"
#include "internal/integrations/cataloguelists/lists.h"
#include "internal/integrations/release/card_check.h"
#include "internal/integrations/release/qes_verifier.h"
#include "internal/integrations/release/signer.h"
#include "internal/integrations/sources/sources.h"
#include "internal/kernel/auth/staff_signer.h"
#include "internal/kernel/version/version.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/repository/analytics/staff_report_source.h"
#include "internal/repository/batches/batchplanner.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/consumables/repository.h"
#include "internal/repository/readcache/cached_store.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/settings/staff_records.h"
#include "internal/repository/shipping/stores.h"
#include "internal/repository/stations/order_locks.h"
#include "internal/repository/stations/repository.h"
#include "internal/repository/weighing/release_guard.h"
#include "internal/repository/weighing/repository.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/partnerchecks/partner_checks.h"
#include "internal/services/server/sessionpolicy/repository.h"
#include "internal/services/setup/repository.h"
#include "internal/services/signin/account_sessions.h"
#include "internal/store/blob/guarded.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/postgres/listener.h"
#include "internal/webui/embed.h"

namespace kalvento::app::wiring {

namespace printdocuments = ::kalvento::documents::printdocuments;

namespace {

// The record's shop mode: a demonstration, a partner key, or nothing.
std::string ConfiguredSource(const setup::Config& record) {
  if (record.demo) return "demo";
  if (!textfold::TrimSpace(record.partner.api_key).empty()) return "partner-api";
  return "off";
}

// The facts the info route answers outside a native server.
httpapi::info::FactsFunc BootFacts(std::shared_ptr<const setup::Repository> setup,
                                   std::string origin, std::string source, bool expiry) {
  return [setup = std::move(setup), origin = std::move(origin), source = std::move(source),
          expiry](const ctx::Context& c) -> errs::Result<httpapi::info::Facts> {
    KV_ASSIGN_OR_RETURN(const bool required, setup->Required(c));
    // Shared with the set-up memo: nothing is copied per request.
    const setup::Config none;
    std::shared_ptr<const setup::Config> current;
    if (auto r = setup->Current(c)) {
      current = *std::move(r);
    } else if (!required) {
      return errs::Fail(r.error());
    }
    const bool loaded = current != nullptr;
    const setup::Config& record = loaded ? *current : none;
    httpapi::info::Facts facts;
    facts.mode = ConfiguredSource(record);
    facts.source = source;
    facts.version = version::Current().version;
    facts.demo = record.demo;
    if (auto session = httpapi::SessionFrom(c)) facts.tenant = session->tenant;
    facts.storage = "postgres";
    facts.encrypted = true;
    facts.setup_required = required;
    facts.inventory_expiry_available = expiry;
    if (loaded && !record.demo) {
      facts.portal_url = std::string(textfold::TrimSpace(
          origin.empty() ? std::string_view(record.account.base_url) : std::string_view(origin)));
    }
    return facts;
  };
}

// The pharmacy of the installation: the configured one, else the one of
// its set-up record (which a native server's record overrides).
std::shared_ptr<const installation::InstallationPharmacies> InstallationPharmaciesOf(
    const startup::Config& config,
    std::shared_ptr<installation::InstallationIdentitySource> identity) {
  tenant::ID configured;
  if (auto parsed = tenant::Parse(config.Inner().integrations.pharmacy); parsed)
    configured = *parsed;
  return std::make_shared<const installation::InstallationPharmacies>(
      configured, config.NativeServer().has_value(),
      [identity =
           std::move(identity)](const ctx::Context& c) -> errs::Result<std::optional<tenant::ID>> {
        KV_ASSIGN_OR_RETURN(const installation::FoundIdentity found, identity->Load(c));
        if (!found.found) return std::nullopt;
        return found.identity.tenant;
      });
}

// The station, order and batch production routes' services over the store;
// runs share one repository and the installation's release verifier; the
// workstation routes answer for this workstation's own station (none on a
// server). The shop integration's room order reader and intake approvals
// are not wired yet, so the room order lists answer internal.unavailable.
void AddStationsAndOrders(httpapi::Options& o, std::shared_ptr<store::Store> st,
                          std::shared_ptr<repository::settings::Repository> settings,
                          std::shared_ptr<domain::settings::Service> service,
                          const integrations::release::Adapters& release,
                          std::shared_ptr<domain::stations::Workstation> workstation) {
  namespace ds = domain::stations;
  auto stations = std::make_shared<repository::stations::Repository>(st);
  auto workflow = std::make_shared<repository::settings::WorkflowSettings>(std::move(service));
  auto config = std::make_shared<ds::RoomSettings>(stations);
  const domain::batchproduction::Verifiers verifiers = release.verifiers;
  auto batches = std::make_shared<repository::batches::Repository>(st);
  o.batch_production.batches = batches;
  o.batch_production.verifiers = verifiers;
  o.batch_production.now = clock::Now;
  o.batch_production.releaser = release.releaser;
  o.stations = httpapi::StationsDeps{
      .intake = nullptr,
      .workflow = workflow,
      .shared_managed = false,
      .workstation = std::move(workstation),
      .rooms = nullptr,
      .plans = repository::batches::NewBatchProductionPlanner(batches, verifiers, clock::Now),
      .config = config,
      .printers = std::make_shared<ds::PrintProfiles>(stations, stations),
      .filling = std::make_shared<ds::FillingProfiles>(stations, stations),
      .protocol_paper = std::move(settings),
      .manager = std::make_shared<ds::Manager>(stations),
      .now = {},
  };
  o.orders = httpapi::OrdersDeps{
      .workflow = workflow,
      .room_config = config,
      .intake = nullptr,
      .locks = ds::NewLockRegistry(repository::stations::NewOrderLocks(std::move(st)),
                                   runtime::MintLeaseID),
      .lock_identity = {},
      .now = {},
  };
}

// The prescription routes over the order routes' workflow; the inbox, the
// assignment, the automation state and its dry run come with the
// prescription source and stay absent until then.
void AddPrescriptions(httpapi::Options& o) {
  o.prescriptions = httpapi::PrescriptionsDeps{
      .workflow = o.orders.workflow,
      .assignment = nullptr,
      .orders = nullptr,
      .inbox = nullptr,
      .automation = nullptr,
      .preview = nullptr,
      .now = {},
  };
}

// A demonstration's orders open the sample prescription sheet it draws for
// each of them, from the order as from its details; nothing changes for a
// real installation. Without the orders or the zone there is nothing to
// draw from and the routes stay as wired.
void WireDemonstrationPrescriptions(httpapi::Options& o, const PrintOrders& orders,
                                    std::shared_ptr<const setup::Repository> setup,
                                    const date::time_zone* location) {
  if (orders.local_label == nullptr || location == nullptr || setup == nullptr) return;
  const runtime::DemoFunc demo = [setup](const ctx::Context& c) { return setup->Demo(c); };
  auto drawn =
      std::make_shared<const runtime::DemoPrescriptions>(orders.local_label, demo, location);
  o.orders.documents = runtime::DemoOrderDocumentsOf(o.orders.documents, std::move(drawn), demo);
  if (o.orders.details != nullptr) {
    o.orders.details = runtime::DemoOrderDetailsOf(o.orders.details, demo);
  }
  if (o.orders.cached_details != nullptr) {
    o.orders.cached_details = runtime::DemoOrderDetailsOf(o.orders.cached_details, demo);
  }
}

// The shipping routes over the store and the opened carrier; a runtime
// without a carrier does not start.
errs::Result<void> AddShipping(httpapi::Options& o, std::shared_ptr<store::Store> st,
                               std::shared_ptr<repository::settings::Repository> settings,
                               std::shared_ptr<const setup::Repository> setup,
                               const app::connections::Integrations& record) {
  namespace sh = domain::shipping;
  auto labels = repository::shipping::NewLabels(st);
  auto recovery = repository::shipping::NewRecovery(st);
  auto fetcher = std::make_shared<integrations::carrier::LabelFetcher>(transport::Transport::New());
  KV_ASSIGN_OR_RETURN(std::shared_ptr<sh::Coordinator> coordinator,
                      sh::NewCoordinator(record.carrier, labels, recovery, clock::Now));
  auto recoverer =
      std::make_shared<const sh::Recoverer>(fetcher, labels, recovery, coordinator.get());
  std::function<errs::Result<void>(const tenant::ID&)> writable;
  if (std::shared_ptr<store::blob::Latch> latch = store::blob::LatchOf(*st)) {
    writable = [latch](const tenant::ID& tenant) { return latch->AssertWritable(tenant); };
  }
  o.shipping = httpapi::ShippingDeps{
      .labels = coordinator,
      .documents = std::move(recoverer),
      .records = labels,
      .operators = std::make_shared<const sh::OperatorLog>(repository::shipping::NewOperators(st)),
      .shipments = record.shipments,
      .test_mode = [setup = std::move(setup)](const ctx::Context& c,
                                              const tenant::ID&) -> errs::Result<bool> {
        if (setup == nullptr) return false;
        return setup->Demo(c);
      },
      .assert_writable = std::move(writable),
      .analytics =
          [settings](const ctx::Context& c, const tenant::ID& tenant) {
            return settings->StaffOperatorAnalytics(c, tenant);
          },
      .marker_retention = [settings](const ctx::Context& c,
                                     const tenant::ID& tenant) -> std::chrono::nanoseconds {
        errs::Result<sh::RetentionPolicy> policy = settings->LabelRetention(c, tenant);
        if (!policy) return sh::DefaultRetention().marker;
        return sh::Normalized(*policy).marker;
      },
      .now = clock::Now,
  };
  return {};
}

// The order routes' own services: the release check of a status change
// over the weighing journal, the background search registry and who may
// approve an intake (the opened release's approver). The shop's services
// (order source, office cache, details, documents, search runner,
// canceller) join with its integration.
errs::Result<void> AddOrderWork(httpapi::Options& o, std::shared_ptr<store::Store> st,
                                std::shared_ptr<repository::settings::Repository> settings,
                                const integrations::release::Adapters& release,
                                std::shared_ptr<const integrations::release::Identifier> signed_in,
                                const logx::Logger& log) {
  o.orders.release_guard = repository::weighing::ReleaseGuardOver(
      std::make_shared<repository::weighing::Repository>(std::move(st)),
      [settings = std::move(settings)](const ctx::Context& c, const tenant::ID& tenant) {
        return settings->BlockStatusOnToleranceDeviation(c, tenant);
      });
  o.orders.jobs = domain::orders::NewSearchJobs(
      clock::Now, runtime::MintIdentifier,
      [log](const tenant::ID& tenant, const domain::orders::JobID& job, const errs::Error& err) {
        LogSearchFailure(log, tenant, job, err);
      });
  KV_ASSIGN_OR_RETURN(o.orders.release, ReleaseAuthorityOf(release, std::move(signed_in)));
  return {};
}

// The balance in use and the weighing routes' services over it, the
// protocol journal, the pharmacy's settings and the station tokens. The
// balance is the environment's or the stored assignment's; one that cannot
// be opened leaves the server without a balance rather than unstarted; a
// native server opens none (its balances belong to its workstations). The
// weighing service reads the orders of the shop pool; without a pool the
// routes that need it answer internal.unavailable and only the chain
// verification runs.
errs::Result<void> AddWeighing(httpapi::Options& o, const logx::Logger& log,
                               const startup::Config& config, std::shared_ptr<store::Store> st,
                               std::shared_ptr<repository::settings::Repository> settings,
                               std::shared_ptr<repository::settings::StaffRecords> staff_records,
                               std::shared_ptr<domain::settings::AccountDirectoryCache> roster,
                               std::optional<auth::StaffSigner> tokens,
                               const setup::Repository* setup,
                               const app::connections::Integrations& record,
                               WeighingSources sources) {
  const ctx::Context c = ctx::Background();
  const balance::RunningScaleOptions scale_options{
      .now = clock::Now, .prover = balance::SystemScaleProver(), .logger = log};
  std::shared_ptr<balance::RunningScale> running;
  if (!config.NativeServer()) {
    running = balance::OpenRunningScale(c, config.Inner().integrations.scale,
                                        balance::StoredDevices(c, setup), scale_options);
  }
  o.scale = balance::ScaleDepsOf(running, clock::Now, log);
  // Storing a device assignment switches the balance in use at once.
  o.devices.runtime = running;
  sources.scale = running;
  KV_ASSIGN_OR_RETURN(
      const balance::OpenedBench bench,
      balance::OpenBench(std::move(st), WeighingBenchOf(record, sources), clock::Now));
  o.weighing = balance::WeighingDepsOf(balance::WeighingParts{
      .service = bench.service,
      .tolerances =
          [settings](const ctx::Context& rc, const tenant::ID& tenant) {
            return settings->WeighingTolerance(rc, tenant);
          },
      .block_status_on_deviation =
          [settings](const ctx::Context& rc, const tenant::ID& tenant) {
            return settings->BlockStatusOnToleranceDeviation(rc, tenant);
          },
      // A demonstration weighs in rehearsal: it shows the whole bench but
      // files no protocol, as the rest of a demonstration files nothing real.
      .test_mode = sources.demo_mode,
      .records = std::move(staff_records),
      .tokens = std::move(tokens),
      .roster = std::move(roster),
      .repository = bench.repository,
  });
  return {};
}

}  // namespace

ServerRuntime::ServerRuntime(std::shared_ptr<store::Store> store,
                             std::shared_ptr<logging::RuntimeActivity> activity,
                             std::shared_ptr<httpapi::API> api)
    : store_(std::move(store)), activity_(std::move(activity)), api_(std::move(api)) {}

ServerRuntime::~ServerRuntime() { errs::Discard(Close()); }

void ServerRuntime::Run(std::unique_ptr<RuntimeCycles> cycles) {
  cycles_ = std::move(cycles);
  if (cycles_ != nullptr) cycles_->Start();
}

void ServerRuntime::StopBackground() {
  // The guard keeps the background work to one stop.
  std::call_once(background_once_, [this] {
    if (cycles_ != nullptr) cycles_->Stop();
    if (listener_ != nullptr) listener_->Close();
  });
}

errs::Result<void> ServerRuntime::Close() {
  std::call_once(close_once_, [this] {
    StopBackground();
    errs::Error activity_err;
    if (activity_ != nullptr) {
      if (auto r = activity_->Close(); !r) activity_err = r.error();
    }
    errs::Error store_err;
    if (store_ != nullptr) {
      if (auto r = store_->Close(); !r) store_err = r.error();
    }
    close_err_ = errs::Join({activity_err, store_err});
  });
  if (close_err_) return errs::Fail(close_err_);
  return {};
}

errs::Result<Built> NewHandler(Options options) {
  const startup::Config& config = options.config;
  const logx::Logger log = options.logger.value_or(logx::Default());
  if (config.Recovery().has_value()) return errs::Fail(bootstrap::kErrRecoveryMaintenance);
  if (config.Network().has_value()) return errs::Fail(runtime::kErrNetworkRuntime);
  httpapi::WebFS web = webui::Bundle();
  if (web == nullptr) return errs::Fail(errs::New("app: the embedded web application is missing"));

  KV_ASSIGN_OR_RETURN(std::shared_ptr<store::Store> st,
                      runtime::OpenStore(log, config, options.own_runtime));
  if (options.wrap_store) st = options.wrap_store(std::move(st));
  // What every screen reads and hardly anyone writes answers from memory,
  // forgotten on every write this process commits (the change feed) and on
  // the database's announcements of other processes' writes (heard below).
  auto read_cache =
      std::make_shared<repository::readcache::Cache>(repository::readcache::CachedCollections());
  if (auto tracker = store::changefeed::FromStore(*st)) {
    repository::readcache::Cache::Listen(read_cache, *tracker);
  }
  st = repository::readcache::CachedStore::Over(std::move(st), read_cache);
  // Until the runtime owns the store, every failure closes it again.
  auto fail = [&st](errs::Error err) -> errs::Result<Built> {
    if (auto r = st->Close(); !r) err = errs::Join({err, r.error()});
    return errs::Fail(err);
  };
  const ctx::Context c = ctx::Background();
  std::optional<StandIns> stand_ins = options.stand_ins;
  if (!stand_ins) {
    auto named = StandInsFromEnvironment(config::ProcessEnvironment(), config.IsProduction());
    if (!named) return fail(named.error());
    stand_ins = std::move(*named);
  }
  auto parts = BuildSessionParts(st, config, stand_ins);
  if (!parts) return fail(parts.error());
  if (auto r = runtime::RefuseADemonstrationOnAPharmacy(c, parts->setup.get(), config); !r) {
    return fail(r.error());
  }
  auto release_key = NewReleaseKey(config);
  if (!release_key) return fail(release_key.error());
  auto location = PharmacyLocation();
  if (!location) return fail(location.error());
  auto identity = std::make_shared<installation::InstallationIdentitySource>(
      std::shared_ptr<const setup::Repository>(parts->setup));
  // A native server serves the pharmacy its management binds it to, read
  // under its one data-retrieval gate.
  std::optional<NativeServerParts> native;
  if (config.NativeServer()) {
    native = OpenNativeServerParts(st);
    identity = native->identity;
  }
  auto settings_repo = std::make_shared<repository::settings::Repository>(st);
  // Every partner client of the process goes through one traffic pacing.
  const std::shared_ptr<const integrations::partner::VododediTraffic> traffic = parts->traffic;
  auto opened = OpenForeignSystems(c, {.config = &config.Inner(),
                                       .store = st,
                                       .traffic = traffic,
                                       .setup = parts->setup,
                                       .identity = identity,
                                       .settings = settings_repo,
                                       .location = *location,
                                       .log = log,
                                       .station_key = release_key->view(),
                                       .reauth = parts->sign_in,
                                       .management = native ? native->management : nullptr});
  if (!opened) return fail(opened.error());
  // Fabricated data never stands beside a live source, and both sources are
  // named: a start that breaks the rule is refused.
  if (auto allowed = integrations::sources::Selection{.shop = opened->record.shop_mode,
                                                      .prescriptions = opened->record.provider}
                         .Check();
      !allowed) {
    return fail(allowed.error());
  }
  const integrations::release::Adapters release = opened->release.adapters;
  auto record = std::make_shared<app::connections::Integrations>(std::move(opened->record));
  const std::shared_ptr<app::connections::SetupConnection> connection = opened->connection;
  const std::shared_ptr<domain::analytics::HistoryProgressSource> history = opened->history;
  const app::connections::PartsFunc ui_parts = opened->ui_parts;
  runtime::AnnounceMasterKeyExposure(&log, config);
  auto settings = std::make_shared<domain::settings::Service>(
      std::make_shared<repository::settings::ServiceStore>(settings_repo));
  auto staff_records = std::make_shared<repository::settings::StaffRecords>(settings_repo);
  auto staff_tokens = auth::NewStaffSigner(release_key->view());
  if (!staff_tokens) return fail(staff_tokens.error());
  const std::optional<auth::StaffSigner> station_tokens = *staff_tokens;
  auto staff = std::make_shared<domain::staff::Service>(staff_records, staff_records,
                                                        std::move(*staff_tokens));
  auto staff_throttle = auth::NewThrottle(auth::Kind::kPassword);
  if (!staff_throttle) return fail(staff_throttle.error());
  // Verifies the released batch runs that cover filling orders.
  const std::shared_ptr<const integrations::release::Signer> release_signer = release.signer;

  auto ring = std::make_shared<logging::FaultRing>(
      std::make_shared<domain::monitoring::ErrorRing>(clock::Now));
  std::shared_ptr<logging::RuntimeActivity> activity = logging::OpenRuntimeActivity(log, config);

  httpapi::Options o;
  o.socketless_native = config.Inner().deployment == config::kDesktop || options.socketless_native;
  o.version = version::Current();
  o.web_fs = web;
  o.logger = log;
  o.activity = activity;
  o.faults = std::make_shared<logging::ActivityFaults>(
      ring, [activity] { return activity->Health(); }, clock::Now);
  o.public_origin = config.Inner().public_origin;
  o.device_token = std::string(config.Inner().device_token.view());
  o.trust_proxy = config.Inner().trust_proxy;
  const std::string account_origin = AccountOriginOf(config);
  std::shared_ptr<const setup::Repository> setup_repo = parts->setup;
  o.info = httpapi::info::Runtime{
      .network_client = false,
      .facts = native ? NativeFacts(identity, ShopSource(record->shop_mode))
                      : BootFacts(setup_repo,
                                  std::string(textfold::TrimSpace(config.Inner().account_base_url)),
                                  ShopSource(record->shop_mode),
                                  app::connections::InventoryExpiryAvailable(record.get())),
      .has_session = {},
      .portal_before_sign_in = false};
  o.sessions = parts->sessions;
  o.setup = identity;
  o.setup_record = setup_repo;
  o.setup_server = config.NativeServer().has_value();
  auto feed = std::make_shared<store::changefeed::TrackerFeed>(store::changefeed::FromStore(*st));
  o.data_changes = feed;
  o.change_publisher = feed;
  o.sign_in = parts->sign_in;
  o.account_profiles = parts->sign_in;
  o.avatars = parts->avatars;
  o.login_throttle = parts->throttle;
  o.password_throttle = parts->password_throttle;
  auto roster = std::make_shared<domain::settings::SettingsRoster>(settings);
  o.roster = roster;
  o.accounts = httpapi::AccountsDeps{parts->sign_in, roster, staff};
  o.account_sessions = std::make_shared<signin::MemoryAccountSessions>();
  // The info facts, the set-up gate and the pharmacy language all read the
  // set-up record through this memo; the session policy and the account
  // sessions above are held in memory too.
  o.views_from_memory = [memo = std::shared_ptr<const setup::RecordMemo>(setup_repo->memo())] {
    return memo->Find() != nullptr;
  };
  o.staff = httpapi::StaffDeps{
      .management_pin_only = false, .service = staff, .throttle = std::move(*staff_throttle)};
  o.pharmacy_language = [identity](const ctx::Context& rc) { return identity->Language(rc); };
  // The server console's pages of a native server; the console itself is
  // built once the options are complete.
  httpapi::console::Sources console_sources;
  // The settings routes and the logo. The tests of the saved partner access
  // go through the partner traffic and the pinned partner client.
  o.settings.service = settings;
  {
    auto partner_tests =
        services::partnerchecks::ProductionSettingsPartnerTests({.traffic = traffic}, log);
    // The console of a native server reads the pharmacy it serves.
    if (native) {
      AddServerConsoleSources(console_sources, *native,
                              {.store = st,
                               .tracker = store::changefeed::FromStore(*st),
                               .templates = record->mail_templates,
                               .probe = partner_tests.login,
                               .logo_fetch = parts->logo_fetch});
    }
    o.settings.partner_api_key_test = std::move(partner_tests.api_key);
    o.settings.partner_login_test = std::move(partner_tests.login);
  }
  // One logo surface serves the routes and the background cycle, so a refresh
  // asked for by a user never overlaps the cycle's.
  auto logo_surface = pharmacylogo::NewLogoSurface(settings_repo, parts->logo_fetch);
  o.settings.logo = logo_surface;
  o.settings.staff = staff_records;
  // The customer mail templates, from the integrations' template source where
  // one serves the pharmacy (the routes answer unavailable otherwise).
  if (std::shared_ptr<integrations::telemedicine::MailTemplateSource> templates =
          record->mail_templates) {
    o.settings.mail_templates = [templates](const ctx::Context& rc, const tenant::ID& tenant,
                                            std::string_view kind) {
      return templates->MailTemplates(rc, tenant, kind);
    };
  }
  // Qualified releases are judged under the configured card authorities.
  auto station = OpenQESStation(o.account_sessions, release_signer, release.trust, clock::Now);
  if (!station) return fail(station.error());
  const httpapi::QESSigning qes = station->signing;
  // Built once: the product-type routes and the batch runs' gate share them.
  auto products = BuildProductParts(st, settings_repo, release, *location);
  if (!products) return fail(products.error());
  auto own_station =
      workstation::OpenWorkstation(st, options.workstation_machine_id, config.Inner());
  if (!own_station) return fail(own_station.error());
  o.workstation = workstation::BindingOf(*own_station);
  AddStationsAndOrders(o, st, settings_repo, settings, release, std::move(*own_station));
  AddPrescriptions(o);
  if (auto r = AddShipping(o, st, settings_repo, setup_repo, *record); !r) return fail(r.error());
  if (auto r = AddOrderWork(o, st, settings_repo, release, station->identifier, log); !r) {
    return fail(r.error());
  }
  o.product_types = ProductTypeDepsOf(
      *products, o.orders.release, ProductTypeRendererOf(*products, settings_repo, *location, log));
  const DemoModeFunc demo_mode = DemonstrationModeOf(record->demo, setup_repo);
  if (auto r = WireDomains(o, *record,
                           {.store = st,
                            .now = clock::Now,
                            .location = *location,
                            .settings = settings_repo,
                            .demo_mode = demo_mode,
                            .signer = release_signer,
                            .history = history,
                            .ui_parts = ui_parts,
                            .snapshots = opened->snapshots,
                            .office_deliveries = opened->office_deliveries,
                            .server_pharmacy = console_sources.pharmacy,
                            .log = log});
      !r) {
    return fail(r.error());
  }
  // The order search reads the shop's cached orders in tasks the runtime
  // closes with its background work.
  ShopSearchParts search = ShopSearchOver(record->shop_pool, o.orders.jobs);
  o.orders.search = search.runner;
  o.analytics.mode = AnalyticsModeFor(*record, demo_mode);
  o.analytics.catalogue = std::make_shared<integrations::cataloguelists::PurchaseCatalogue>(
      o.inventory.local_catalogue);
  // The bench reads the orders the domains wired, through their workflow,
  // and files a protocol as qualified only under the release's judge.
  if (auto r = AddWeighing(o, log, config, st, settings_repo, staff_records, roster, station_tokens,
                           setup_repo.get(), *record,
                           {.workflow = o.orders.workflow,
                            .demo_mode = demo_mode,
                            .releases = release_signer,
                            .qualified = release.protocol_qes});
      !r) {
    return fail(r.error());
  }
  // Collective protocol releases share the order routes' authority and keep
  // a queue of their own (the weighing wiring's), apart from the batch runs'.
  o.weighing.release = o.orders.release;
  // The two-step qualified releases of every family share one handshake and
  // one record of handed-out payloads with the card station. A native
  // server's cards are at its workstations; any other opens the station
  // its release settings name (a demonstration's is the simulated card).
  o.batch_production.qes = qes;
  o.product_types.qes = qes;
  o.weighing.qes = qes;
  o.qes_station.issued = qes.issued;
  if (!config.NativeServer()) {
    auto card_station = cardstation::OpenCardStation(
        runtime::SeamsOf(config.Inner().demo, config.Inner().integrations).release);
    if (!card_station) return fail(card_station.error());
    o.qes_station.station = *std::move(card_station);
  }
  // Stock and analytics: the clock and the pharmacy's zone, the staff
  // password over the settings; the shop's sources join with the shop
  // integration. The server's refresh belongs to its console.
  o.inventory.now = clock::Now;
  o.inventory.location = *location;
  o.batch_production.location = *location;
  // Runs ask the product-type gate whether they need a released product
  // type. Coverage, fulfilment and the product picker wait for the shop's
  // order and catalogue sources.
  o.batch_production.product_gate = products->gate;
  o.batch_production.operator_directory = roster;
  o.batch_production.release = o.orders.release;
  o.batch_production.approvals_queue = std::make_shared<domain::approvals::Queue>();
  o.batch_production.documents = documents::renderers::NewBatchDocuments(
      [settings_repo](const ctx::Context& rc, const tenant::ID& t) {
        return settings_repo->Letterhead(rc, t);
      },
      [settings_repo](const ctx::Context& rc, const tenant::ID& t) {
        return settings_repo->ProtocolTemplates(rc, t);
      },
      o.batch_production.verifiers, clock::Now, *location);
  // The order routes find a prescription by its inbox entry as well as in
  // the dashboard's documents (the domain wiring's), where both exist.
  o.orders.documents =
      printdocuments::OrderDocumentSourceOf(o.orders.documents, o.prescriptions.inbox);
  const PrintOrders print_orders =
      PrintOrdersOf(*record, OrderWorkflowOf(*record, o.orders.workflow, demo_mode));
  // Printing draws a demonstration's sheets itself; it prints the platform's
  // documents as they are.
  const std::shared_ptr<domain::orders::DocumentSource> platform_documents = o.orders.documents;
  WireDemonstrationPrescriptions(o, print_orders, setup_repo, *location);
  o.printing = BuildPrinting({.config = &config,
                              .log = log,
                              .store = st,
                              .settings = settings_repo,
                              .setup = setup_repo,
                              .profiles = o.stations.printers,
                              .shipping = &o.shipping,
                              .documents = platform_documents,
                              .orders = print_orders,
                              .label_orders = options.label_orders,
                              .rehearsal = demo_mode,
                              .location = *location});
  const httpapi::PrintingDeps printing = o.printing;
  // The product types' one-off documents print through the same service.
  o.product_types.printer = ProductTypePrinterOf(o.printing.service);
  o.consumables.service = std::make_shared<const domain::consumables::Service>(
      std::make_shared<repository::consumables::Repository>(st));
  // On a server the console owns the reports and the data refresh.
  o.analytics.management_reports_only = o.setup_server;
  o.analytics.management_refresh_only = o.setup_server;
  o.analytics.refresh_timeout = std::chrono::seconds(360);
  o.analytics.staff_admin = settings_repo;
  // The staff figures: the weighing protocols, the shipping operators' log
  // and the switch for operator figures.
  {
    auto journal = std::make_shared<repository::weighing::Repository>(st);
    o.analytics.staff = std::make_shared<repository::analytics::StaffReportSource>(
        [journal](const ctx::Context& rc, const tenant::ID& t, int limit) {
          return journal->List(rc, t, limit);
        },
        o.shipping.operators,
        [settings_repo](const ctx::Context& rc, const tenant::ID& t) {
          return settings_repo->StaffOperatorAnalytics(rc, t);
        });
  }
  o.analytics.staff_privacy = [settings_repo](const ctx::Context& rc, const tenant::ID& t) {
    return settings_repo->StaffOperatorAnalytics(rc, t);
  };
  // The staff report reads the weighing journal and the shipping operator
  // log, naming operators only where the pharmacy switched that on.
  o.analytics.staff = std::make_shared<repository::analytics::StaffReportSource>(
      [journal = std::make_shared<repository::weighing::Repository>(st)](
          const ctx::Context& rc, const tenant::ID& t, int limit) {
        return journal->List(rc, t, limit);
      },
      o.shipping.operators, o.analytics.staff_privacy);
  // The staff figures count wrong passwords on their own, apart from the
  // account password change.
  auto staff_figures_throttle = auth::NewThrottle(auth::Kind::kPassword);
  if (!staff_figures_throttle) return fail(staff_figures_throttle.error());
  o.analytics.password = std::move(*staff_figures_throttle);
  o.analytics.now = clock::Now;
  o.analytics.location = *location;
  // The cycles are built here, since the analytics routes hold their fill
  // jobs and their next passes; they start once the runtime is complete.
  auto cycles = std::make_unique<RuntimeCycles>();
  cycles->searches = std::move(search.tasks);
  BuildRuntimeCycles(*cycles, o,
                     {.store = st,
                      .record = record,
                      .settings = settings_repo,
                      .roster_cache = settings,
                      .identity = [identity](const ctx::Context& rc) { return identity->Load(rc); },
                      .identity_source = identity,
                      .native = native ? &*native : nullptr,
                      .own_accounts = parts->sign_in,
                      .setup_server = o.setup_server,
                      .backup_dir = runtime::BackupDir(config.DataDir()),
                      .private_installation = config.PersonalInstallation(),
                      .location = *location,
                      .log = log});
  // The showroom and the demonstration data, once the domains exist. A
  // seeding failure is logged and the start goes on; a demonstration set
  // up later is seeded when its set-up completes.
  runtime::ApplyShowcase(c, st, settings, log, config);
  const runtime::DemonstrationDomains demonstration{
      .consumables = o.consumables.service,
      .product_types = products->types,
      .batches = o.batch_production.batches,
      .product_gate = products->gate,
  };
  errs::Discard(runtime::SeedDemonstration(c, setup_repo.get(), st, clock::Now, *location, log,
                                           demonstration));
  // A completed demonstration set-up is seeded and then given one data
  // refresh pass, so its screens show data at once. The cycle belongs to
  // the runtime, which outlives every request the handler serves.
  auto demo_setup_completed =
      [setup_repo, st, log, zone = *location, demonstration,
       refresh = cycles->freshness.get()](const ctx::Context& rc) -> errs::Result<void> {
    KV_TRY(
        runtime::SeedDemonstration(rc, setup_repo.get(), st, clock::Now, zone, log, demonstration));
    if (refresh == nullptr) return {};
    return refresh->Once(rc);
  };
  // A real completion binds the pharmacy the account service names for its
  // account credentials, and needs the proof of a partner check of the same
  // credentials within the hour.
  console_sources.demo_completed = demo_setup_completed;
  httpapi::SetupRoutesOptions setup_routes{
      .setup = setup_repo,
      .state_reader = identity,
      // The server runs on the database it was started with, so the wizard
      // asks for none. The set-up record names only the driver: the DSN
      // carries the database password and stays in the sealed
      // configuration.
      .storage = [] { return setup::Database{.driver = "postgres", .dsn = ""}; },
      .setup_server = o.setup_server,
      .account_base_url = account_origin,
      .socketless_native = o.socketless_native,
      .demo_setup_completed = std::move(demo_setup_completed),
      .partner_check = PartnerCheckOf(parts->partner),
      .partner_proof = PartnerProofOf(parts->partner),
      .pharmacy_identity =
          [sign_in = parts->sign_in](const ctx::Context& rc, const setup::AccountLink& link) {
            return sign_in->PharmacyOf(rc, link);
          },
  };
  o.extra_routes = [setup_routes](httpapi::APIMux& mux) {
    httpapi::RegisterSetupRoutes(mux, setup_routes);
  };

  // From here on a failure also stops the cycles' tasks and closes the
  // activity log.
  auto fail_started = [&](errs::Error err) -> errs::Result<Built> {
    cycles->Stop();
    if (auto r = activity->Close(); !r) err = errs::Join({err, r.error()});
    return fail(err);
  };
  // The server's paired workstations get handlers built from the server's
  // own options.
  std::shared_ptr<const NetworkDevices> network_devices;
  if (config.Inner().deployment != config::kDesktop) {
    network_devices = NewNetworkDevices(o, st, log);
  }
  // A native server whose window talks to it in-process serves its paired
  // workstations through the network runtime, over the management it
  // shares with its console.
  std::shared_ptr<const ServerManagementParts> management;
  if (native && options.socketless_native) {
    auto opened = OpenServerManagement({.store = st,
                                        .native = &*native,
                                        .partner = parts->partner,
                                        .account_origin = account_origin,
                                        .build_client = options.network_account_client},
                                       log);
    if (!opened) return fail_started(opened.error());
    management = std::make_shared<const ServerManagementParts>(std::move(*opened));
  }
  httpx::Handler network;
  if (management && config.Inner().deployment == config::kServer) {
    auto served = NewServerNetwork({.store = st,
                                    .native = &*native,
                                    .management = management.get(),
                                    .devices = network_devices,
                                    .relay = options.network_relay},
                                   o);
    if (!served) return fail_started(served.error());
    network = std::move(*served);
  }
  // The server's pharmacy master data are kept current by the logo cycle.
  const std::shared_ptr<servermanagement::Pharmacy> o_server_pharmacy = console_sources.pharmacy;
  // A native server's window serves its administration console, which
  // exists only where the window talks to the runtime in-process.
  httpx::Handler console;
  std::optional<BackupSources> backups;
  if (management) {
    auto recovery_target = RecoveryTargetOf(
        native->records, std::make_shared<const ossl::SecretBytes>(config.Inner().master_key),
        config.DataDir() + "/" + std::string(recoverytarget::kFolderName));
    backups = BackupSources{.store = st,
                            .scopes = BoundBackupScopes(native->records),
                            .recovery_target = [recovery_target](const ctx::Context& rc) {
                              return recovery_target->Stored(rc);
                            }};
    auto built_console =
        NewApplicationHTTP({.store = st,
                            .config = &config,
                            .native = &*native,
                            .management = management.get(),
                            .sources = std::move(console_sources),
                            .deliveries = record->office_cache,
                            .retrieval = NativeRetrieval(*native, record->pharmacies),
                            .recovery_target = recovery_target,
                            .location = *location,
                            .log = log},
                           o);
    if (!built_console) return fail_started(built_console.error());
    console = std::move(*built_console);
  }
  auto api = httpapi::New(std::move(o));
  if (!api) return fail_started(api.error());
  std::shared_ptr<httpapi::API> shared_api = std::move(*api);
  Built built;
  built.printing = printing;
  built.routes = shared_api->Routes();
  built.console = std::move(console);
  built.network_devices = std::move(network_devices);
  built.management = management;
  built.backups = std::move(backups);
  built.handler = [shared_api](httpx::ResponseWriter& w, httpx::Request& r) {
    shared_api->ServeHTTP(w, r);
  };
  // The chain answers static files, health and version from memory (see
  // httpapi::API::AnswersFromMemory); what it leaves to this runtime is the
  // request log and the activity log, and both only append whole records to
  // a buffer that a flusher of their own writes out (a request finding 64 KiB
  // waiting writes them to the local file itself, as it would on a worker).
  // The one write per record to the console (stderr) is shared by every
  // request alike: a console that stalled would stall the workers as well.
  built.runs_inline = [shared_api](std::string_view method, std::string_view path) {
    return shared_api->AnswersFromMemory(method, path);
  };
  // The set-up record is read by nearly every request and written almost
  // never: it is held in memory while the store's announcements tell of
  // every write by any process.
  auto* backend = store::FindLayer<store::postgres::Store>(*st);
  std::shared_ptr<setup::RecordMemo> memo = setup_repo->memo();
  std::shared_ptr<sessionpolicy::HeldPolicy> policy = parts->policy;
  policy->Refresh(c);
  built.runtime = std::make_unique<ServerRuntime>(std::move(st), activity, shared_api);
  if (network) built.runtime->ServeNetwork(std::move(network), management->service->Clients());
  if (backend != nullptr) {
    built.runtime->Listen(std::make_shared<store::postgres::PlatformListener>(
        *backend, store::postgres::PlatformEvents{
                      .on_listening =
                          [memo, policy, read_cache] {
                            memo->Trust(true);
                            read_cache->Trust(true);
                            policy->Refresh(ctx::Background());
                          },
                      .on_change =
                          [memo, policy](std::string_view announced) {
                            using store::postgres::Announces;
                            if (Announces(announced, setup::kCollection, setup::kRecordID)) {
                              memo->Forget();
                            }
                            if (Announces(announced, sessionpolicy::kSettingsCollection,
                                          sessionpolicy::kRecordID)) {
                              policy->Forget();
                            }
                          },
                      .on_document =
                          [read_cache](const store::postgres::AnnouncedDocument& written) {
                            read_cache->Forget(written.tenant, written.collection);
                          },
                      .on_lost =
                          [memo, policy, read_cache] {
                            memo->Trust(false);
                            read_cache->Trust(false);
                            policy->Untrust();
                          },
                  }));
  } else {
    // Nothing would announce another process's write.
    policy->Untrust();
  }
  // The pharmacy's logo is kept current in the background.
  cycles->logos = pharmacylogo::BuildPharmacyLogoCycle(
      {.master_data = o_server_pharmacy,
       .data_pharmacies =
           o_server_pharmacy
               ? runtime::PharmacyList([retrieval = NativeRetrieval(*native, record->pharmacies)](
                                           const ctx::Context& rc) {
                   return app::connections::DataPharmacies(rc, retrieval);
                 })
               : runtime::PharmacyList{},
       .demo = config.Inner().demo,
       .pharmacies = InstallationPharmaciesOf(config, identity),
       .gate = native ? native->gate : nullptr,
       .now = {},
       .timer = {}},
      log, logo_surface);
  built.runtime->Run(std::move(cycles));
  return built;
}

}  // namespace kalvento::app::wiring
