// The stations and orders step: the station, order, batch production,
// prescription, shipping and product-type routes, and the domains over the
// opened partner systems.

#include "app/connections/carrier_open.h"
#include "app/runtime/demonstration.h"
#include "app/wiring/handler_parts.h"
#include "app/workstation/open.h"
#include "internal/documents/renderers/batchdocuments.h"
#include "internal/domain/orders/search_failure_log.h"
#include "internal/domain/orders/search_jobs.h"
#include "internal/domain/shipping/coordinator.h"
#include "internal/domain/shipping/operator_log.h"
#include "internal/domain/shipping/recoverer.h"
#include "internal/domain/shipping/retention.h"
#include "internal/integrations/carrier/client_for.h"
#include "internal/integrations/cataloguelists/lists.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/batches/batchplanner.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/printing/repository.h"
#include "internal/repository/shipping/stores.h"
#include "internal/repository/stations/order_locks.h"
#include "internal/repository/stations/repository.h"
#include "internal/repository/weighing/release_guard.h"
#include "internal/repository/weighing/repository.h"
#include "internal/services/setup/repository.h"
#include "internal/store/blob/latch.h"

namespace kalvento::app::wiring {

namespace {

// The station, order and batch production routes' services over the store;
// runs share one repository and the installation's release verifier; the
// workstation routes answer for this workstation's own station (none on a
// server). The parts that come with the opened integrations (the room
// order reader, the intake approvals, the order source and the office
// inbox) start empty here and are set by WireDomains once the
// integrations are open. Returns the runs, which the fulfilment reads.
std::shared_ptr<domain::batchproduction::Shelf> AddStationRoutes(
    HandlerParts& p, std::shared_ptr<store::Store> st,
    std::shared_ptr<repository::settings::Repository> settings,
    std::shared_ptr<domain::settings::Service> service,
    const integrations::release::Adapters& release,
    std::shared_ptr<domain::stations::Workstation> workstation) {
  namespace ds = domain::stations;
  httpapi::Options& o = p.o;
  auto stations = std::make_shared<repository::stations::Repository>(*st, p.read_cache.get());
  p.station_filling = std::make_unique<ds::FillingProfiles>(stations, stations);
  p.station_manager = std::make_unique<ds::Manager>(stations);
  auto workflow = std::make_shared<repository::settings::WorkflowSettings>(std::move(service));
  auto config = std::make_shared<ds::RoomSettings>(stations);
  const domain::batchproduction::Verifiers verifiers = release.verifiers;
  auto batches = std::make_shared<repository::batches::Repository>(*st);
  o.batch_production.batches = batches;
  o.batch_production.verifiers = verifiers;
  o.batch_production.now = clock::Now;
  o.batch_production.releaser = release.releaser;
  o.stations = httpapi::stations::StationsDeps{
      .intake = nullptr,
      .workflow = workflow,
      .shared_managed = false,
      .workstation = std::move(workstation),
      .rooms = nullptr,
      .plans = repository::batches::NewBatchProductionPlanner(batches, verifiers, clock::Now),
      .config = config,
      .printers = std::make_shared<ds::PrintProfiles>(stations, stations),
      .filling = p.station_filling.get(),
      .protocol_paper = std::move(settings),
      .manager = p.station_manager.get(),
      .now = {},
  };
  o.orders = httpapi::orders::OrdersDeps{
      .workflow = workflow,
      .room_config = config,
      .intake = nullptr,
      .locks = ds::NewLockRegistry(repository::stations::NewOrderLocks(*st), runtime::MintLeaseID),
      .lock_identity = {},
      .now = {},
  };
  return batches;
}

// The prescription routes over the order routes' workflow; the inbox, the
// assignment, the automation state and its dry run come with the
// prescription source and are set by WireDomains.
void AddPrescriptions(httpapi::Options& o) {
  o.prescriptions = httpapi::prescriptions::PrescriptionsDeps{
      .workflow = o.orders.workflow,
      .assignment = nullptr,
      .orders = nullptr,
      .inbox = nullptr,
      .automation = nullptr,
      .preview = nullptr,
      .now = {},
  };
}

// The shipping routes over the store and the opened carrier; a runtime
// without a carrier does not start.
errs::Result<void> AddShipping(httpapi::Options& o, std::shared_ptr<store::Store> st,
                               std::shared_ptr<store::blob::Latch> latch,
                               std::shared_ptr<repository::settings::Repository> settings,
                               std::shared_ptr<const setup::Repository> setup,
                               const app::connections::Integrations& record) {
  namespace sh = domain::shipping;
  auto labels = repository::shipping::NewLabels(*st);
  auto recovery = repository::shipping::NewRecovery(*st);
  std::shared_ptr<sh::LabelFetcher> fetcher = app::connections::LabelFetcherOf(record);
  KV_ASSIGN_OR_RETURN(std::shared_ptr<sh::Coordinator> coordinator,
                      sh::NewCoordinator(record.carrier, labels, recovery, clock::Now));
  auto recoverer =
      std::make_shared<const sh::Recoverer>(fetcher, labels, recovery, coordinator.get());
  std::function<errs::Result<void>(const tenant::ID&)> writable;
  if (latch != nullptr) {
    writable = [latch](const tenant::ID& tenant) { return latch->AssertWritable(tenant); };
  }
  o.shipping = httpapi::shipping::ShippingDeps{
      .labels = coordinator,
      .documents = std::move(recoverer),
      .records = labels,
      .printed = std::make_shared<repository::printing::Repository>(*st),
      .operators = std::make_shared<const sh::OperatorLog>(repository::shipping::NewOperators(*st)),
      .shipments = record.shipments.get(),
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
      std::make_shared<repository::weighing::Repository>(*st),
      [settings = std::move(settings)](const ctx::Context& c, const tenant::ID& tenant) {
        return settings->BlockStatusOnToleranceDeviation(c, tenant);
      });
  o.orders.jobs = domain::orders::NewSearchJobs(
      clock::Now, runtime::MintIdentifier,
      [log](const tenant::ID& tenant, const domain::orders::JobID& job, const errs::Error& err) {
        domain::orders::LogSearchFailure(log, tenant, job, err);
      });
  KV_ASSIGN_OR_RETURN(o.orders.release, ReleaseAuthorityOf(release, std::move(signed_in)));
  return {};
}

}  // namespace

errs::Result<void> AddStationsAndOrders(HandlerParts& p) {
  httpapi::Options& o = p.o;
  const std::shared_ptr<const integrations::release::Signer> release_signer = p.release.signer;
  // Qualified releases are judged under the configured card authorities.
  KV_ASSIGN_OR_RETURN(
      p.qes, OpenQESStation(o.account_sessions, release_signer, p.release.trust, clock::Now));
  // Built once: the product-type routes and the batch runs' gate share them.
  KV_ASSIGN_OR_RETURN(p.products, BuildProductParts(p.st, p.settings_repo, p.release, p.location));
  KV_ASSIGN_OR_RETURN(
      std::shared_ptr<domain::stations::Workstation> own_station,
      workstation::OpenWorkstation(p.st, p.read_cache.get(), p.options.workstation_machine_id,
                                   p.config.Inner()));
  o.workstation = workstation::BindingOf(own_station);
  std::shared_ptr<domain::batchproduction::Shelf> runs =
      AddStationRoutes(p, p.st, p.settings_repo, p.settings, p.release, std::move(own_station));
  AddPrescriptions(o);
  KV_TRY(AddShipping(o, p.st, p.latch, p.settings_repo, p.setup_repo, *p.record));
  KV_TRY(AddOrderWork(o, p.st, p.settings_repo, p.release, p.qes.identifier, p.log));
  o.product_types =
      ProductTypeDepsOf(*p.products, o.orders.release,
                        ProductTypeRendererOf(*p.products, p.settings_repo, p.location, p.log));
  p.demo_mode = DemonstrationModeOf(p.record->demo, p.setup_repo);
  KV_TRY(WireDomains(o, *p.record,
                     {.store = p.st,
                      .read_cache = p.read_cache.get(),
                      .now = clock::Now,
                      .location = p.location,
                      .settings = p.settings_repo,
                      .demo_mode = p.demo_mode,
                      .signer = release_signer,
                      .history = p.opened.history,
                      .ui_parts = p.opened.ui_parts,
                      .snapshots = p.opened.snapshots,
                      .office_deliveries = p.opened.office_deliveries,
                      .server_pharmacy = p.console_sources.pharmacy,
                      .batch_runs = std::move(runs),
                      .log = p.log}));
  // The order search reads the shop's cached orders in tasks the runtime
  // closes with its background work.
  p.search = ShopSearchOver(p.record->shop_pool, o.orders.jobs);
  o.orders.search = p.search.runner;
  o.analytics.mode = AnalyticsModeFor(*p.record, p.demo_mode);
  p.purchase_catalogue = std::make_unique<integrations::cataloguelists::PurchaseCatalogue>(
      o.inventory.local_catalogue);
  o.analytics.catalogue = p.purchase_catalogue.get();
  // Stock and analytics: the clock and the pharmacy's zone, the staff
  // password over the settings; the shop's sources join with the shop
  // integration. The server's refresh belongs to its console.
  o.inventory.now = clock::Now;
  o.inventory.location = p.location;
  o.batch_production.location = p.location;
  // Runs ask the product-type gate whether they need a released product
  // type. Coverage, fulfilment and the product picker wait for the shop's
  // order and catalogue sources.
  o.batch_production.product_gate = p.products->gate.get();
  o.batch_production.operator_directory = p.roster.get();
  o.batch_production.release = o.orders.release;
  p.batch_approvals = std::make_unique<domain::approvals::Queue>();
  o.batch_production.approvals_queue = p.batch_approvals.get();
  o.batch_production.documents = documents::renderers::NewBatchDocuments(
      [settings_repo = p.settings_repo](const ctx::Context& rc, const tenant::ID& t) {
        return settings_repo->Letterhead(rc, t);
      },
      [settings_repo = p.settings_repo](const ctx::Context& rc, const tenant::ID& t) {
        return settings_repo->ProtocolTemplates(rc, t);
      },
      o.batch_production.verifiers, clock::Now, p.location);
  return {};
}

}  // namespace kalvento::app::wiring
