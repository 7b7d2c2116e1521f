#pragma once

// The integrations record: what the composition root fills while it opens
// the partner connections (the shop pool and its seams, the prescription
// source, the dashboard interim, the order writers and cancellers, the
// carrier), read and extended by each opening step in turn.
//
// Ownership: every member is shared (std::shared_ptr), because each is
// handed on to the handler's options, the background cycles and the other
// opening steps, which keep it for the life of the process. A member is
// null while its opening step has not filled it, and stays null when that
// step decided the connection does not exist. The record is filled on one
// thread before any cycle or request starts and is read-only afterwards,
// so it needs no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/analytics/filler.h"
#include "internal/domain/analytics/report.h"
#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/inventory/catalog_cache.h"
#include "internal/domain/inventory/sources.h"
#include "internal/domain/inventory/stock.h"
#include "internal/domain/inventory/stock_write.h"
#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/office_rows.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/domain/shipping/shipment.h"
#include "internal/domain/stations/room_orders.h"
#include "internal/integrations/office/shop_order_read.h"
#include "internal/integrations/partner/partner.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/sources.h"
#include "internal/integrations/shoppool/order_snapshot.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"

namespace kalvento::integrations::telemedicine {
class CredentialSource;
class MailTemplateSource;
class Vododedi;
class Worker;
}  // namespace kalvento::integrations::telemedicine
namespace kalvento::integrations::carrier {
enum class Kind : std::uint8_t;
}  // namespace kalvento::integrations::carrier
namespace kalvento::domain::shipping {
class CarrierClient;
}  // namespace kalvento::domain::shipping
namespace kalvento::domain::prescriptions {
class PrescriptionInbox;
}  // namespace kalvento::domain::prescriptions
namespace kalvento::domain::refresh {
class ScheduledRefresher;
}  // namespace kalvento::domain::refresh
namespace kalvento::integrations::filling {
class CachedFilling;
class DashboardFilling;
class FillingChangeSource;
class SetupFilling;
}  // namespace kalvento::integrations::filling
namespace kalvento::services::mailtemplates {
class CachedMailTemplates;
}  // namespace kalvento::services::mailtemplates
namespace kalvento::store::lease {
class Leases;
}  // namespace kalvento::store::lease

namespace kalvento::domain::orders {
class OrderIntakeApprovals;
class OrderWorkflow;
}  // namespace kalvento::domain::orders

namespace kalvento::integrations::shoppool {
class ShopPool;
struct ShopPorts;
}  // namespace kalvento::integrations::shoppool

// The dashboard order surface the wiring needs (cancel, documents, dry
// run, order), defined with the interim transport.
namespace kalvento::integrations::dashboardshop {
class DashboardInterim;
// The analytics' order history in partner-API mode.
class AnalyticsHistorySource;
}  // namespace kalvento::integrations::dashboardshop

// The last order list refresh of the pool.
namespace kalvento::integrations::orderdetails {
class PoolOrderCoverage;
}  // namespace kalvento::integrations::orderdetails

namespace kalvento::integrations::office {
class PersistentOfficeCache;
}  // namespace kalvento::integrations::office

namespace kalvento::app::connections {

// The persistent office cache (integrations/office/cache.h).
using integrations::office::PersistentOfficeCache;
using integrations::office::ShopOrderRead;
// The order intake's approvals and the workflow facts over them (the orders
// domain's gates).
using domain::orders::OrderIntakeApprovals;
using domain::orders::OrderWorkflow;

// Every office row of a pharmacy at the instant, unfiltered; offered by
// office readers that can read the whole list at once.
using domain::orders::OfficeSnapshotReader;

struct Integrations {
  // The process's partner traffic; when present every partner client is
  // routed through it.
  std::shared_ptr<const partner::VododediTraffic> traffic{};

  // The shop. kNone until the shop is opened; the set-up pool always
  // counts as kPartnerAPI.
  integrations::shop::Mode shop_mode = integrations::shop::Mode::kNone;
  integrations::shop::PartnerVersion shop_version{};
  std::shared_ptr<integrations::shoppool::ShopPool> shop_pool{};
  // The pool's adapters, one per port family; the order seams below share
  // them.
  std::shared_ptr<integrations::shoppool::ShopPorts> shop_ports{};

  // The order seams over the pool.
  std::shared_ptr<domain::orders::Source> orders{};
  std::shared_ptr<domain::orders::OfficeReader> office{};
  // What office offers besides, into its object: its whole list at an
  // instant, its rows shared and its own delivery options (the last two
  // absent for the seams' own office reads).
  domain::orders::OfficeSnapshotReader* office_snapshot = nullptr;
  domain::orders::SharedOfficeReader* office_shared = nullptr;
  domain::orders::DeliveryOptionsReader* office_options = nullptr;
  std::shared_ptr<domain::stations::RoomOrderReader> rooms{};
  std::shared_ptr<domain::inventory::ReservationSource> reservations{};
  std::shared_ptr<integrations::shoppool::AnalyticsOrderSnapshot> snapshot{};
  std::shared_ptr<domain::orders::OrderInvalidator> order_cache{};
  // The order detail readers (live and without partner calls); filled by
  // the order details wiring.
  std::shared_ptr<domain::orders::DetailsReader> order_details{};
  std::shared_ptr<domain::orders::DetailsReader> details{};
  // The stamps of what details reads, into its object.
  domain::orders::StampedDetailsReader* details_stamps = nullptr;
  std::shared_ptr<domain::inventory::CatalogueSource> catalogue{};
  // The batch-production order source (authoritative reads) and its preview
  // over the locally held order details.
  std::shared_ptr<domain::batchproduction::OrderSource> coverage{};
  std::shared_ptr<domain::batchproduction::PreviewOrderSource> coverage_preview{};
  std::shared_ptr<domain::inventory::BatchSource> batches{};
  std::shared_ptr<domain::inventory::StockWriter> stock{};
  std::shared_ptr<domain::analytics::OrderRangeSource> ranges{};
  // The batches of a longer history and their acknowledgement, into the
  // object ranges holds; absent where ranges are read in one piece (the
  // pool's own range reads).
  domain::analytics::ContinuingOrderRange* range_batches = nullptr;
  domain::analytics::RangeAcknowledger* range_acknowledger = nullptr;
  std::shared_ptr<integrations::shop::RangeSource> range_source{};
  std::shared_ptr<domain::shipping::ShipmentSource> shipments{};
  // Where the office list is dropped for a fresh read: the seams, or the
  // persistent office cache once it stands in front of them.
  std::shared_ptr<domain::orders::OfficeRefresher> office_invalidation{};

  // The prescriptions: the source (with the dashboard adapter behind it
  // when the provider is the dashboard), its provider name and the
  // credential source of the dashboard accounts.
  std::shared_ptr<domain::prescriptions::Source> rx_source{};
  // The source's re-read of prescriptions and catalogue, into the object
  // rx_source holds; absent for a source that cannot re-read.
  domain::prescriptions::AuthoritativeAcceptanceRefresher* rx_refresher = nullptr;
  std::shared_ptr<integrations::telemedicine::Vododedi> vododedi{};
  std::string provider{};
  std::shared_ptr<integrations::telemedicine::CredentialSource> rx_credentials{};
  // The prescription writers' leases (held 30 minutes) and the manual
  // prescription inbox over the source, filled with the source.
  std::shared_ptr<const store::lease::Leases> leases{};
  std::shared_ptr<domain::prescriptions::Lease> rx_lease{};
  std::shared_ptr<domain::prescriptions::PrescriptionInbox> inbox{};
  // The unattended acceptance of prescriptions, built by the domain wiring
  // over the source and its lease; absent without either. Its clock runs it.
  std::shared_ptr<integrations::telemedicine::Worker> automation{};
  // The lots and catalogue of filling.
  std::shared_ptr<domain::inventory::FillingSource> filling{};
  // The change reports of filling's lots, usually into filling's own object;
  // absent where it reports none.
  integrations::filling::FillingChangeSource* filling_changes = nullptr;
  // What filling's object is, named by whoever put it there, both into
  // filling's object: the live dashboard source (the object itself or the
  // set-up switch's live side) and the set-up switch (the object itself);
  // either absent where there is none.
  integrations::filling::DashboardFilling* filling_live = nullptr;
  const integrations::filling::SetupFilling* filling_setup = nullptr;
  // The refresh pass's filling-lots stage, filled by the user-interface
  // snapshot wiring when it put the lot cache in place.
  std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&)> filling_refresh{};

  // The dashboard interim and the persistent office cache.
  std::shared_ptr<integrations::dashboardshop::DashboardInterim> interim{};
  // The interim's lot reads, usually into interim's object; absent where it
  // reads none.
  std::shared_ptr<integrations::shop::LotSource> interim_lots{};
  std::shared_ptr<PersistentOfficeCache> office_cache{};

  // The order intake (filled by WireOrderIntake): the approvals, present
  // whenever there is an order source, and the workflow facts over them.
  std::shared_ptr<OrderIntakeApprovals> intake{};
  std::shared_ptr<OrderWorkflow> workflow{};
  // The quick order lookup and the last order list refresh (filled by
  // WireOrderDetails with the detail readers above).
  std::shared_ptr<domain::orders::OrderLookup> order_lookup{};
  std::shared_ptr<integrations::orderdetails::PoolOrderCoverage> order_coverage{};

  // Order writes and cancellations.
  std::shared_ptr<domain::orders::Canceller> partner_canceller{};
  std::shared_ptr<domain::orders::Canceller> cancel{};
  std::shared_ptr<domain::orders::OrderMutationCoordinator> cancel_mutations{};
  // The per-order coordination of cancel_mutations, into its object; absent
  // for a coordinator that only brackets whole runs.
  domain::orders::OrderStatusMutationCoordinator* cancel_status_mutations = nullptr;
  std::shared_ptr<domain::orders::OrderMutationCoordinator> order_mutations{};
  // The per-order coordination of order_mutations, into its object.
  domain::orders::OrderStatusMutationCoordinator* order_status_mutations = nullptr;
  std::shared_ptr<domain::orders::Writer> order_writer{};

  // The pharmacy the installation works for.
  installation::InstallationPharmacies pharmacies{};

  // The carrier connection and its kind (none without a carrier).
  std::shared_ptr<domain::shipping::CarrierClient> carrier{};
  std::optional<integrations::carrier::Kind> carrier_kind{};

  // True throughout a demo installation.
  bool demo = false;

  // The customer mail templates: the prescription source's, or the cache
  // in front of them, whose refresh is then the refresh pass's stage; both
  // filled by the user-interface snapshot wiring.
  std::shared_ptr<integrations::telemedicine::MailTemplateSource> mail_templates{};
  // The caches the same wiring put in front of the templates and into the
  // filling source's object; absent where it put none.
  services::mailtemplates::CachedMailTemplates* mail_template_cache = nullptr;
  integrations::filling::CachedFilling* filling_cache = nullptr;
  std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&)> mail_template_refresh{};
  // The analytics' order history behind the analytics range source, in
  // partner-API mode only.
  std::shared_ptr<integrations::dashboardshop::AnalyticsHistorySource> history{};
  // The scheduled pass of the refresh service the domain wiring hands the
  // analytics routes, into that service's object; the data-refresh cycle
  // runs it. Absent where the button and the cycle run the same pass.
  domain::refresh::ScheduledRefresher* scheduled_refresh = nullptr;
};

}  // namespace kalvento::app::connections
