/*
 * Picks the catalogue and the filling source from what the integrations record already holds. The
 * adapter, prescription source, pool and lots have to be in the record beforehand, and a missing
 * one ends in an early return, not an error. The record's filling owns the chosen source, while
 * filling_live, filling_setup and filling_changes are plain pointers to it or to the source inside
 * it, so they have to change together with it.
 */
#include "app/connections/filling_wiring.h"

#include <utility>

#include "app/connections/interim.h"
#include "internal/integrations/filling/catalogue.h"
#include "internal/integrations/filling/sources.h"
#include "internal/integrations/shoppool/seams.h"

namespace kalvento::app::connections {

namespace filling = integrations::filling;
namespace partnerconnections = services::partnerconnections;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;
namespace telemedicine = integrations::telemedicine;

namespace inventory = domain::inventory;

void AttachPreferredCatalogue(Integrations& integrations) {
  if (integrations.shop_mode != shop::Mode::kPartnerAPI || !integrations.shop_pool) return;
  if (!integrations.vododedi || !integrations.rx_source) return;
  integrations.catalogue = std::make_shared<filling::PreferredCatalogue>(
      shoppool::Share(integrations.shop_ports, &shoppool::ShopPorts::inventory),
      std::make_shared<filling::DashboardCatalogue>(
          filling::InventoryPagesOf(integrations.rx_source)));
}

void AttachFillingSource(Integrations& integrations,
                         std::shared_ptr<partnerconnections::SetupConnection> connection,
                         clock::NowFunc now) {
  // Cleared before the choice, so that each early return below leaves the record without a source
  // and without pointers to one that has been replaced.
  integrations.filling = nullptr;
  // Named again below by the live sources, the only ones that report changes
  // and that the lot cache can be put over.
  integrations.filling_changes = nullptr;
  integrations.filling_live = nullptr;
  integrations.filling_setup = nullptr;
  if (integrations.shop_mode == shop::Mode::kSimulated && integrations.shop_pool) {
    integrations.filling = std::make_shared<filling::SimulatedFilling>(integrations.shop_pool);
    return;
  }
  if (integrations.shop_mode != shop::Mode::kPartnerAPI) return;
  // The closures below hold this share of the adapter, so it lives as long as the source that
  // calls it.
  const std::shared_ptr<telemedicine::Vododedi> adapter = integrations.vododedi;
  std::shared_ptr<shop::LotSource> lots = integrations.interim_lots;
  if (!adapter || !integrations.rx_source || !lots) return;

  auto live = std::make_shared<filling::DashboardFilling>(filling::DashboardFillingOptions{
      .catalogue =
          [adapter](const ctx::Context& c, const tenant::ID& pharmacy,
                    const domain::prescriptions::PageRequest& page) {
            return adapter->ListInventoryProducts(c, pharmacy, page);
          },
      .refresh = [adapter](
                     const ctx::Context& c,
                     const tenant::ID& pharmacy) { return adapter->RefreshCatalogue(c, pharmacy); },
      .lots = std::move(lots),
      .now = std::move(now),
  });
  // Taken while live is still set: the pointer moves into the set-up switch or into filling
  // further down, and the object stays where it is.
  integrations.filling_live = live.get();
  if (connection && (connection->Native() || connection->HasRepository())) {
    shoppool::ShopConfigFunc shop = [connection](const ctx::Context& c,
                                                 const tenant::ID& pharmacy) {
      return connection->Shop(c, pharmacy);
    };
    // Without a pool the switch gets no simulated source.
    std::shared_ptr<inventory::FillingSource> demo =
        integrations.shop_pool ? std::make_shared<filling::SimulatedFilling>(integrations.shop_pool)
                               : nullptr;
    // Read before the call below, because the order in which arguments are evaluated is not fixed
    // and live could already have been moved from.
    filling::FillingChangeSource* const live_changes = live.get();
    auto setup = std::make_shared<filling::SetupFilling>(std::move(shop), std::move(live),
                                                         live_changes, std::move(demo));
    integrations.filling_changes = setup.get();
    integrations.filling_setup = setup.get();
    integrations.filling = std::move(setup);
    return;
  }
  integrations.filling_changes = live.get();
  integrations.filling = std::move(live);
}

}  // namespace kalvento::app::connections
