/*
 * Decides at start-up how order cancellations are routed and which coordinator brackets them, and
 * gathers the inputs of the reservation cycle from the same record. The wiring reads what the
 * interim opening left behind, so it must run after it; run earlier, it would build the route with
 * a null dashboard.
 */
#include "app/connections/mutation_wiring.h"

#include <memory>

#include "app/connections/interim.h"
#include "internal/domain/orders/cancel.h"

namespace kalvento::app::connections {

namespace dashboardshop = integrations::dashboardshop;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;

errs::Result<void> WirePartnerCancellation(Integrations& integrations, std::string_view dry_run) {
  // Read before the pool and mode are looked at, so an unreadable text is refused even where
  // nothing would be wired.
  KV_ASSIGN_OR_RETURN(const bool dry, dashboardshop::InterimDryRun(dry_run));
  const shoppool::PoolView pool = shoppool::PoolViewOf(integrations.shop_pool);
  if (!pool || integrations.shop_mode != shop::Mode::kPartnerAPI || dry) return {};
  auto partner = std::make_shared<shoppool::PartnerCanceller>(pool);
  integrations.partner_canceller = partner;
  std::shared_ptr<domain::orders::Canceller> dashboard = integrations.interim;
  integrations.cancel = std::make_shared<domain::orders::CancelRoute>(partner, dashboard);
  // The coordinator gets false because a dry run has already returned above.
  if (!integrations.order_mutations) {
    auto mutations = std::make_shared<shoppool::DashboardOrderMutations>(pool, false);
    // Taken before the move, which leaves the local pointer empty. It does not own the object;
    // order_mutations does, so the two must be replaced together.
    integrations.order_status_mutations = mutations.get();
    integrations.order_mutations = std::move(mutations);
  }
  if (!integrations.cancel_mutations) {
    // Owner and status pointer are copied as a pair, so that both refer to the same coordinator.
    integrations.cancel_mutations = integrations.order_mutations;
    integrations.cancel_status_mutations = integrations.order_status_mutations;
  }
  return {};
}

ReservationCycleSources ReservationCycleSourcesOf(const Integrations& integrations,
                                                  cycles::PharmacyList data_pharmacies,
                                                  RetrieveFunc retrieve) {
  return ReservationCycleSources{.mode = integrations.shop_mode,
                                 .pool = shoppool::PoolViewOf(integrations.shop_pool),
                                 .pharmacy_named = integrations.pharmacies.Named(),
                                 .data_pharmacies = std::move(data_pharmacies),
                                 .retrieve = std::move(retrieve)};
}

}  // namespace kalvento::app::connections
