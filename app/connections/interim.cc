/*
 * Opens the dashboard's order side when a prescription source, a dashboard adapter and a shop pool
 * are all there. One of two builds, lazy over the set-up connection or a transport made at once,
 * supplies the status writer, shipments and range that the common steps then put into the record.
 * Shipments, cancel_mutations and ranges keep what is already there, while interim, cancel,
 * order_mutations and order_writer are replaced.
 */
#include "app/connections/interim.h"

#include <array>
#include <mutex>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::app::connections {

namespace dashboardshop = integrations::dashboardshop;
namespace partnerconnections = services::partnerconnections;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;
namespace telemedicine = integrations::telemedicine;

namespace orders = domain::orders;

// Native is read once, here; load and demo ask the connection at each call and share its
// ownership.
dashboardshop::SetupInterimConnection InterimConnectionOf(
    std::shared_ptr<partnerconnections::SetupConnection> connection) {
  const bool native = connection->Native();
  return dashboardshop::SetupInterimConnection{
      .native = native,
      .load = [connection](const ctx::Context& c,
                           const tenant::ID& pharmacy) -> errs::Result<void> {
        // The account read refuses what loading the pharmacy's settings
        // refuses; the account itself is dropped (and wiped) at once.
        KV_TRY(connection->TelemedicineCredentials(c, pharmacy));
        return {};
      },
      .demo = [connection](const ctx::Context& c) { return connection->Demo(c); },
  };
}

errs::Result<void> OpenInterim(Integrations& integrations, const InterimOpening& opening) {
  // Comes before the presence check, so an error here ends the opening even where no interim would
  // be built.
  KV_ASSIGN_OR_RETURN(const bool dry_run,
                      dashboardshop::InterimDryRun(opening.telemedicine.dashboard_dry_run));
  // Only a dashboard adapter behind the prescription source carries orders.
  const std::shared_ptr<telemedicine::Vododedi> dashboard = integrations.vododedi;
  const shoppool::PoolView pool = shoppool::PoolViewOf(integrations.shop_pool);
  // Success with the record untouched: lacking one of the three is not an error.
  if (!integrations.rx_source || !dashboard || !pool) return {};

  const std::shared_ptr<partnerconnections::SetupConnection>& setup = opening.setup;
  // A native connection is enough; otherwise it needs both a repository and a set-up that owns
  // telemedicine. With a repository alone, the transport is built.
  const bool owned =
      setup != nullptr &&
      (setup->Native() ||
       (setup->HasRepository() && partnerconnections::SetupOwnsTelemedicine(opening.telemedicine)));
  std::shared_ptr<orders::Writer> status_writer;
  std::shared_ptr<shop::RangeSource> range;
  std::shared_ptr<domain::shipping::ShipmentSource> shipments;
  if (owned) {
    auto lazy = std::make_shared<dashboardshop::SetupInterim>(dashboardshop::SetupInterimOptions{
        .connection = InterimConnectionOf(setup),
        .dashboard = dashboard,
        .pool = pool,
        .dry_run = dry_run,
        .now = opening.now,
        .zone = opening.zone,
    });
    // One object fills all these roles, and interim_lots is set in this branch only.
    integrations.interim = lazy;
    integrations.interim_lots = lazy;
    integrations.cancel = lazy;
    status_writer = lazy;
    shipments = lazy;
    range = lazy->Range();
  } else {
    // A failure returns before anything has been written to the record.
    KV_ASSIGN_OR_RETURN(
        std::shared_ptr<shop::Interim> transport,
        shop::NewInterim(dashboardshop::InterimOptionsFor(opening.pharmacy, dashboard, opening.now,
                                                          dry_run, pool, opening.zone)));
    integrations.interim = std::make_shared<dashboardshop::TransportInterim>(transport);
    integrations.cancel = transport;
    status_writer = transport->Writer();
    shipments = transport->Shipments();
    range = transport;
  }
  if (!integrations.shipments) integrations.shipments = std::move(shipments);

  auto mutations = std::make_shared<shoppool::DashboardOrderMutations>(pool, dry_run);
  integrations.order_mutations = mutations;
  integrations.order_status_mutations = mutations.get();
  // The pointer is set together with its owner, so an existing coordinator is never paired with
  // the per-order side of this one.
  if (!integrations.cancel_mutations) {
    integrations.cancel_mutations = mutations;
    integrations.cancel_status_mutations = mutations.get();
  }
  integrations.order_writer =
      std::make_shared<shoppool::CoordinatedOrderWriter>(status_writer, mutations, mutations.get());

  if (!integrations.ranges) {
    // Keeps the plain range; the wrapper with local details goes only into ranges.
    integrations.range_source = range;
    if (opening.local)
      range = std::make_shared<dashboardshop::RangeWithDetails>(range, opening.local);
    std::shared_ptr<shop::RangeAdapter> ranges = shop::NewRangeAdapter(std::move(range));
    // Both raw pointers are taken before the move below empties the local; the record's ranges
    // then keeps their object alive.
    integrations.range_batches = ranges.get();
    integrations.range_acknowledger = ranges.get();
    integrations.ranges = std::move(ranges);
  }
  return {};
}

// Demo is enough by itself; otherwise batches without reservations, or the reverse, gives false,
// as does a null record.
bool InventoryExpiryAvailable(const Integrations* integrations) {
  if (integrations == nullptr) return false;
  return integrations->demo || (integrations->batches && integrations->reservations);
}

}  // namespace kalvento::app::connections
