/*
 * Puts the persistent office cache between the record's readers and the shop. The former office
 * reader becomes the cache's upstream, joined with dashboard rows where a dashboard or set-up
 * interim exists. The record's office fields are then pointed at the cache, and order changes from
 * the snapshot store are sent to it. The order matters: the old readers are taken from the record
 * before the cache replaces them.
 */
#include "app/connections/office_wiring.h"

#include "app/connections/interim.h"
#include "internal/integrations/cataloguelists/lists.h"
#include "internal/integrations/shoppool/pool.h"

namespace kalvento::app::connections {

namespace dashboardshop = integrations::dashboardshop;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;

namespace orders = domain::orders;
using integrations::office::EnrichedOffice;
using integrations::office::EnrichedOfficeOptions;
using integrations::office::OfficeCacheOptions;
using integrations::office::OfficeDisplayOf;
using integrations::office::RoomDisplayValues;

ShopModeFunc PoolShopMode(std::shared_ptr<shoppool::ShopPool> pool) {
  // The pool is asked on each call, so the mode is that of the current binding and not of the time
  // of wiring. The function shares ownership of the pool.
  return [pool = std::move(pool)](const ctx::Context& c,
                                  const tenant::ID& pharmacy) -> errs::Result<shop::Mode> {
    KV_ASSIGN_OR_RETURN(const shoppool::ShopBinding binding, pool->BoundAdapters(c, pharmacy));
    return binding.mode;
  };
}

errs::Result<std::vector<orders::OfficeRow>> RefreshOfficeOrders(shoppool::ShopPool& pool,
                                                                 const ctx::Context& c,
                                                                 const tenant::ID& pharmacy,
                                                                 const shop::OfficeFetch& loader) {
  KV_ASSIGN_OR_RETURN(const shoppool::ShopBinding binding, pool.BoundAdapters(c, pharmacy));
  shop::OfficeRefreshResult result =
      binding.adapters->RefreshCompleteOfficeOrders(c, pharmacy, loader);
  // The refresh carries its error inside the result struct, so it has to be turned into a failure
  // here before the rows are used.
  if (result.err) return errs::Fail(result.err);
  // A member of a local is not moved implicitly on return; without the move the whole row list
  // would be copied.
  return std::move(result.rows);
}

void WirePersistentOfficeCache(Integrations& in, const OfficeWiring& wiring) {
  // Leaves before anything is changed, so the record and the snapshot store's hook stay as they
  // were.
  if (!in.office || !in.office_invalidation || in.demo) return;

  // Held here because the record's office is overwritten at the end. The snapshot pointer beside
  // it owns nothing and relies on its object staying alive.
  std::shared_ptr<domain::orders::OfficeReader> upstream = in.office;
  orders::OfficeSnapshotReader* upstream_snapshot = in.office_snapshot;
  orders::OfficeDisplayReader* upstream_display = nullptr;
  std::shared_ptr<OfficeDisplaySnapshot> dashboard = wiring.dashboard;
  integrations::office::OfficeDisplayRowsReader* dashboard_rows = wiring.dashboard_rows;
  // A dashboard given in the wiring wins; the set-up interim is used only when there is none.
  if (!dashboard && in.setup_interim) {
    auto display = std::make_shared<OfficeDisplayOf<dashboardshop::SetupInterim>>(in.setup_interim);
    // The raw pointer has to be taken before the move, which leaves display null. The object then
    // lives through dashboard.
    dashboard_rows = display.get();
    dashboard = std::move(display);
  }
  if (dashboard) {
    EnrichedOfficeOptions enriched{.primary = in.office,
                                   .primary_snapshot = in.office_snapshot,
                                   .supplement = std::move(dashboard),
                                   .supplement_rows = dashboard_rows,
                                   .shop_mode = {},
                                   .include_rooms = in.rooms != nullptr};
    if (in.shop_pool) enriched.shop_mode = PoolShopMode(in.shop_pool);
    auto office = std::make_shared<EnrichedOffice>(std::move(enriched));
    // Both views point into the enriched office, which the cache keeps alive through upstream.
    // Taken after the move below, they would be null.
    upstream_snapshot = office.get();
    upstream_display = office.get();
    upstream = std::move(office);
  }

  OfficeCacheOptions options{.store = wiring.store,
                             .copies = wiring.read_cache,
                             .upstream = std::move(upstream),
                             .upstream_snapshot = upstream_snapshot,
                             .upstream_display = upstream_display,
                             .invalidate = in.office_invalidation,
                             .now = wiring.now,
                             .zone = wiring.zone,
                             .refresh_rooms = {},
                             .delivery_source = {},
                             .before_write = {}};
  // Without a pool both options stay empty, even when the wiring carries a delivery source.
  if (in.shop_pool) {
    options.delivery_source = wiring.delivery_source;
    options.refresh_rooms = [pool = in.shop_pool](const ctx::Context& c, const tenant::ID& pharmacy,
                                                  const shop::OfficeFetch& fetch) {
      return RefreshOfficeOrders(*pool, c, pharmacy, fetch);
    };
  }
  auto cache = std::make_shared<PersistentOfficeCache>(std::move(options));
  if (wiring.snapshots) {
    // The snapshot store is held, through the shop, by the cache's own
    // upstream: a shared capture here would keep both alive for ever.
    wiring.snapshots->set_order_changed([weak = std::weak_ptr<PersistentOfficeCache>(cache)](
                                            const ctx::Context& c, const tenant::ID& pharmacy,
                                            const shop::Order& order) -> errs::Result<void> {
      const std::shared_ptr<PersistentOfficeCache> held = weak.lock();
      if (held == nullptr) return {};  // the runtime is closing
      return held->ObserveOrderChange(c, pharmacy, order);
    });
  }
  // From here the record's office fields name one object. The raw pointers own nothing; the shared
  // ones beside them keep the cache alive. Wire a record once: a second call would take this cache
  // as its own upstream's reader.
  in.office = cache;
  in.office_snapshot = cache.get();
  in.office_shared = cache.get();
  in.office_options = cache.get();
  in.office_invalidation = cache;
  in.office_cache = cache;
  // Comes last because the wrapper needs both the earlier room reader and the finished cache.
  if (in.rooms) in.rooms = std::make_shared<RoomDisplayValues>(in.rooms, cache);
}

integrations::office::OfficeDeliverySource OfficeDeliverySourceOf(const Integrations& record,
                                                                  sourceid::Scope scope) {
  if (!record.shop_pool) return nullptr;
  return integrations::cataloguelists::NewOfficeDeliverySource(
      {.shop = integrations::cataloguelists::PoolFingerprint(record.shop_pool),
       .provider = record.provider,
       .credentials = record.rx_credentials,
       .scope = std::move(scope)});
}

}  // namespace kalvento::app::connections
