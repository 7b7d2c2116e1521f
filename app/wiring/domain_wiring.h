#pragma once

// The domain services over the opened foreign systems: which order source
// the routes see, when stock may be written, the prescription inbox,
// automation and preview, the shipments and the carrier, the coverage of
// batch runs and the analytics rollups.

#include <functional>
#include <memory>

#include "app/connections/integrations.h"
#include "internal/domain/batchproduction/stores.h"
#include "internal/domain/inventory/stock_write.h"
#include "internal/domain/orders/services.h"
#include "internal/httpapi/options.h"
#include "internal/integrations/office/cache.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/partnerfreshness/refresh_parts.h"

namespace date {
class time_zone;
}
namespace kalvento::repository::readcache {
class Cache;
}  // namespace kalvento::repository::readcache

namespace kalvento::repository::settings {
class Repository;
}
namespace kalvento::setup {
class Repository;
}
namespace kalvento::store {
class Store;
}
namespace kalvento::integrations::release {
class Signer;
}
namespace kalvento::integrations::foreignsnapshots {
class ForeignSnapshotStore;
}

namespace kalvento::servermanagement {
class Pharmacy;
}

namespace kalvento::app::wiring {

// Whether the pharmacy is in demonstration.
using DemoModeFunc = std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

// Always true for a demonstration installation (nothing is read); else the
// set-up record's demonstration flag.
DemoModeFunc DemonstrationModeOf(bool demo, std::shared_ptr<const setup::Repository> setup);

// Stock writes: through the record's stock writer while the pharmacy has
// them switched on (inventory.write_disabled otherwise); a shop that offers
// no stock writer refuses with inventory.write_unsupported; without a shop
// every write is inventory.write_disabled.
std::shared_ptr<const domain::inventory::StockWriteService> StockWritesOf(
    const app::connections::Integrations& record,
    std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)> released);

// The order routes' documents (invoices, order confirmations,
// prescriptions): the dashboard's, where the shop is served over it; none
// otherwise, and the document routes say so.
std::shared_ptr<domain::orders::DocumentSource> OrderDocumentsOf(
    const app::connections::Integrations& record);

struct DomainInputs {
  std::shared_ptr<store::Store> store{};
  // The read cache store is layered over; null: none.
  repository::readcache::Cache* read_cache = nullptr;
  clock::NowFunc now{};
  const date::time_zone* location = nullptr;
  std::shared_ptr<repository::settings::Repository> settings{};
  DemoModeFunc demo_mode{};
  // The release signer the intake approvals are signed with.
  std::shared_ptr<const ::kalvento::integrations::release::Signer> signer{};
  // The live shop's persisted order history; none elsewhere.
  std::shared_ptr<domain::analytics::HistoryProgressSource> history{};
  // The user-interface snapshots' parts of the freshness answer.
  services::partnerfreshness::PartsFunc ui_parts{};
  // The store the shop's order caches persist through, whose order changes
  // the office cache hears of, and the office's delivery source.
  std::shared_ptr<integrations::foreignsnapshots::ForeignSnapshotStore> snapshots{};
  integrations::office::OfficeDeliverySource office_deliveries{};
  // A native server's pharmacy master data, a stage of the refresh pass;
  // none elsewhere.
  std::shared_ptr<servermanagement::Pharmacy> server_pharmacy{};
  // The runs of batch production the fulfilment covers orders with, usually
  // the batch routes' repository; none: no fulfilment.
  std::shared_ptr<domain::batchproduction::Shelf> batch_runs{};
  logx::Logger log{};
};

// The persistent office cache, the filling changes, the order intake
// (never in a demonstration), the order source's dashboard fallback and the
// order details, in that order.
void WireOrderParts(app::connections::Integrations& record, const DomainInputs& in,
                    std::shared_ptr<domain::workflow::Reader> workflow);

// Fills the options' order, inventory, prescription, shipping, batch and
// analytics members that come from the foreign systems, and installs the
// demonstration mode in the shop pool. The record's stock writer and
// prescription automation are built here.
errs::Result<void> WireDomains(httpapi::Options& o, app::connections::Integrations& record,
                               const DomainInputs& in);

}  // namespace kalvento::app::wiring
