#include "app/wiring/domain_wiring.h"

#include <utility>

#include "app/connections/automation_wiring.h"
#include "app/connections/intake_wiring.h"
#include "app/connections/interim.h"
#include "app/connections/office_wiring.h"
#include "app/connections/order_details_wiring.h"
#include "app/connections/prescription_assignment_wiring.h"
#include "app/connections/refresh_wiring.h"
#include "app/connections/reservation_cycle.h"
#include "internal/domain/analytics/filler.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/domain/inventory/local_catalogue.h"
#include "internal/domain/orders/intake_approvals.h"
#include "internal/integrations/filling/sources.h"
#include "internal/integrations/office/cache.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/telemedicine/worker.h"
#include "internal/repository/analytics/rollups.h"
#include "internal/repository/batches/batchplanner.h"
#include "internal/repository/inventory/products.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/partnerfreshness/refresh_parts.h"
#include "internal/services/setup/repository.h"

namespace kalvento::app::wiring {

namespace conn = app::connections;

namespace {

// The volatile rollup of today is served from memory this long.
constexpr std::chrono::seconds kTodayRollupWindow{90};
// One range read of the filler.
constexpr std::chrono::seconds kFillTimeout{180};

}  // namespace

DemoModeFunc DemonstrationModeOf(bool demo, std::shared_ptr<const setup::Repository> setup) {
  if (demo)
    return [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> { return true; };
  return
      [setup = std::move(setup)](const ctx::Context& c, const tenant::ID&) -> errs::Result<bool> {
        if (setup == nullptr) return false;
        return setup->Demo(c);
      };
}

std::shared_ptr<const domain::inventory::StockWriteService> StockWritesOf(
    const conn::Integrations& record,
    std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)> released) {
  using domain::inventory::StockWriteService;
  if (record.stock != nullptr) {
    std::shared_ptr<domain::inventory::StockWriter> writer = record.stock;
    if (released)
      writer = std::make_shared<integrations::dashboardshop::ReleasedStockWriter>(
          writer, std::move(released));
    return std::make_shared<const StockWriteService>(std::move(writer),
                                                     apperr::Code("inventory.write_disabled"));
  }
  if (record.shop_pool != nullptr) {
    return std::make_shared<const StockWriteService>(nullptr,
                                                     apperr::Code("inventory.write_unsupported"));
  }
  return std::make_shared<const StockWriteService>(nullptr,
                                                   apperr::Code("inventory.write_disabled"));
}

std::shared_ptr<domain::orders::DocumentSource> OrderDocumentsOf(const conn::Integrations& record) {
  if (record.interim == nullptr) return nullptr;
  return record.interim->Documents();
}

void WireOrderParts(conn::Integrations& record, const DomainInputs& in,
                    std::shared_ptr<domain::workflow::Reader> workflow) {
  // The cache hears of every order the shop's write-back changed, so the
  // inbox shows a new status without waiting for the next full read.
  conn::WirePersistentOfficeCache(record, {.store = in.store,
                                           .read_cache = in.read_cache,
                                           .now = in.now,
                                           .zone = in.location,
                                           .snapshots = in.snapshots,
                                           .delivery_source = in.office_deliveries});
  integrations::filling::WireFillingChanges(*in.store, record.filling_changes);
  // Status writes fall back to the dashboard where there is one; changes
  // into production then pass the intake gates.
  if (record.orders != nullptr) {
    record.orders =
        integrations::dashboardshop::NewInterimSource(record.orders, record.order_writer);
    // The dashboard's fallback writes by number only.
    record.orders_from_order = nullptr;
  }
  if (!record.demo) {
    conn::WireOrderIntake(record, {.store = in.store,
                                   .read_cache = in.read_cache,
                                   .signer = in.signer,
                                   .workflow = std::move(workflow),
                                   .now = in.now});
  }
  conn::WireOrderDetails(
      record, {.local = std::make_shared<const domain::inventory::LocalCatalogue>(
                   std::make_shared<repository::inventory::Products>(*in.store, in.read_cache))});
}

errs::Result<void> WireDomains(httpapi::Options& o, conn::Integrations& record,
                               const DomainInputs& in) {
  if (record.shop_pool != nullptr) record.shop_pool->SetTestMode(in.demo_mode);
  std::shared_ptr<repository::settings::Repository> settings = in.settings;
  WireOrderParts(record, in, o.orders.workflow);

  o.orders.source = record.orders.get();
  o.orders.source_from_order = record.orders_from_order;
  o.orders.intake = record.intake.get();
  o.orders.approve = record.intake.get();
  o.orders.approve_drawn = record.intake.get();
  o.stations.intake = record.intake.get();
  o.orders.details = record.order_details;
  o.orders.cached_details = record.details;
  o.orders.cached_stamps = record.details_stamps;
  o.orders.lookup = record.order_lookup.get();
  o.orders.office = record.office.get();
  o.orders.office_shared = record.office_shared;
  o.orders.office_options = record.office_options;
  o.orders.office_refresh = record.office_invalidation.get();
  o.orders.documents = OrderDocumentsOf(record);
  if (record.cancel != nullptr) {
    o.orders.cancel.canceller = record.cancel;
    o.orders.cancel.mutations = record.cancel_mutations;
    o.orders.cancel.status_mutations = record.cancel_status_mutations;
    o.orders.cancel.invalidator = record.order_cache;
  }
  o.stations.rooms = record.rooms.get();

  // Stock and the catalogues.
  auto rollups = std::make_shared<domain::analytics::Filler>(domain::analytics::FillerOptions{
      .store = std::make_shared<repository::analytics::Rollups>(*in.store),
      .source = record.ranges,
      .continuing = record.range_batches,
      .acknowledger = record.range_acknowledger,
      .now = in.now,
      .loc = in.location,
      .today_window = kTodayRollupWindow,
      .timeout = kFillTimeout});
  o.inventory.catalogue = record.catalogue.get();
  o.inventory.batches = record.batches.get();
  o.inventory.filling = record.filling.get();
  o.inventory.reservations = record.reservations.get();
  o.inventory.writes =
      StockWritesOf(record, [settings](const ctx::Context& c, const tenant::ID& pharmacy) {
        return settings->StockWritesEnabled(c, pharmacy);
      });
  o.inventory.rollups = rollups;
  o.inventory.local_catalogue = std::make_shared<domain::inventory::LocalCatalogue>(
      std::make_shared<repository::inventory::Products>(*in.store, in.read_cache));
  if (record.shop_pool != nullptr) o.inventory.absence = apperr::Code("inventory.endpoint_missing");

  // Prescriptions: the inbox, the unattended acceptance and its dry run, the
  // assignment to shop orders.
  o.prescriptions.inbox = record.inbox.get();
  KV_ASSIGN_OR_RETURN(std::shared_ptr<::kalvento::integrations::telemedicine::Worker> worker,
                      conn::BuildPrescriptionAutomation(in.store, in.now, settings, record));
  record.automation = worker;
  o.prescriptions.automation = worker;
  if (record.rx_source != nullptr) {
    o.prescriptions.preview = std::make_shared<conn::PrescriptionPreview>(
        record.rx_source, std::make_shared<conn::AutomationSettings>(settings));
  }
  o.prescriptions.assignment = conn::PrescriptionAssignmentOf(record);

  // Shipments, the batch runs' coverage and catalogue, the analytics.
  o.shipping.shipments = record.shipments.get();
  o.batch_production.catalogue = record.catalogue.get();
  if (in.batch_runs != nullptr) {
    KV_ASSIGN_OR_RETURN(o.batch_production.fulfilment,
                        repository::batches::OpenCoverage(
                            *in.store, in.batch_runs,
                            {.coverage = record.coverage, .preview = record.coverage_preview},
                            o.batch_production.verifiers,
                            std::make_shared<const domain::batchproduction::FuncClock>(in.now)));
  }
  o.analytics.range_orders = record.ranges.get();
  o.analytics.rollups = rollups;
  o.analytics.history_progress = in.history.get();
  if (record.shop_mode != ::kalvento::integrations::shop::Mode::kNone) {
    auto health = std::make_shared<domain::analytics::ConnectionHealth>();
    conn::RefreshWiring refresh{
        .log = in.log, .health = health, .now = in.now, .ui_parts = in.ui_parts};
    // A server's pharmacy master data are a stage of the pass and a part of
    // the freshness answer.
    if (in.server_pharmacy)
      refresh.pharmacy = services::partnerfreshness::MasterDataOf(in.server_pharmacy);
    if (std::shared_ptr<conn::PersistentOfficeCache> cache = record.office_cache) {
      refresh.office = [cache](const ctx::Context& c, const tenant::ID& pharmacy) {
        return cache->InvalidateOffice(c, pharmacy);
      };
      refresh.office_times = [cache](const ctx::Context& c, const tenant::ID& pharmacy) {
        return cache->OfficeFetchTimes(c, pharmacy);
      };
    }
    o.analytics.health = health;
    conn::RefreshService manual = conn::ManualRefresh(record, refresh);
    o.analytics.refresh = manual.service;
    record.scheduled_refresh = manual.scheduled;
    o.analytics.freshness = conn::NewFreshnessParts(record, refresh);
  }
  if (record.shop_pool != nullptr) {
    o.analytics.reservations = std::make_shared<integrations::shoppool::PoolReservationProgress>(
        integrations::shoppool::PoolViewOf(record.shop_pool));
    // The full refresh reloads the order archive of a shop that keeps one.
    if (record.shop_mode == ::kalvento::integrations::shop::Mode::kPartnerAPI ||
        record.shop_mode == ::kalvento::integrations::shop::Mode::kSimulated) {
      o.analytics.full_refresh =
          std::make_shared<services::partnerfreshness::ArchiveFullRefresh>(record.shop_pool);
    }
  }
  // The coverage tells how completely the last load read the order lists.
  if (record.order_coverage != nullptr) {
    o.analytics.coverage =
        std::make_shared<integrations::orderdetails::CoverageSummary>(record.order_coverage);
  }
  return {};
}

}  // namespace kalvento::app::wiring
