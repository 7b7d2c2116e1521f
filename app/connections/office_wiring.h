#pragma once

// The composition step of the persistent office cache: the cache put in
// front of the integrations' office reader and office invalidation, filled
// from the shop's office rows (completed from the dashboard's where a
// dashboard transport exists), told of every order change the shop's
// write-back announces, and behind the room views' display values.

#include <memory>

#include "app/connections/integrations.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/office/cache.h"
#include "internal/integrations/office/display.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/store/store.h"

namespace kalvento::repository::readcache {
class Cache;
}  // namespace kalvento::repository::readcache

namespace kalvento::integrations::shoppool {
class ShopPool;
}  // namespace kalvento::integrations::shoppool

namespace kalvento::app::connections {

using integrations::office::OfficeDeliverySource;
using integrations::office::OfficeDisplaySnapshot;
using integrations::office::ShopModeFunc;

// The shop mode of the configuration the pool binds the pharmacy with.
ShopModeFunc PoolShopMode(std::shared_ptr<integrations::shoppool::ShopPool> pool);

// The shop's office refresh of the pool's bound adapters with the loader:
// a partner-API shop runs it in its order-mutation gate and publishes the
// rows; another shop simply runs it. A binding failure is returned.
errs::Result<std::vector<domain::orders::OfficeRow>> RefreshOfficeOrders(
    integrations::shoppool::ShopPool& pool, const ctx::Context& c, const tenant::ID& pharmacy,
    const integrations::shop::OfficeFetch& loader);

struct OfficeWiring {
  std::shared_ptr<store::Store> store{};
  // The read cache store is layered over; null: none.
  repository::readcache::Cache* read_cache = nullptr;
  clock::NowFunc now{};
  // The pharmacies' zone.
  const date::time_zone* zone = nullptr;
  // The dashboard transport's office reads; absent: those of the record's
  // set-up interim when it names one.
  std::shared_ptr<OfficeDisplaySnapshot> dashboard{};
  // Its full display view, into dashboard's object; absent: none.
  integrations::office::OfficeDisplayRowsReader* dashboard_rows = nullptr;
  // The store the shop's order caches persist through; its order-change
  // hook is pointed at the cache. Absent: the shop announces nothing.
  std::shared_ptr<integrations::foreignsnapshots::ForeignSnapshotStore> snapshots{};
  // The pool's office delivery source digest; absent: none.
  OfficeDeliverySource delivery_source{};
};

// Does nothing without an office reader or invalidation, and in a
// demonstration installation. Otherwise builds the cache, makes it the
// record's office reader, office invalidation and office cache, and wraps
// the room reader (when there is one) in the cache's display values.
void WirePersistentOfficeCache(Integrations& in, const OfficeWiring& wiring);

// The record's office delivery source: over its shop pool, its prescription
// provider and its dashboard credential source; none without a pool.
integrations::office::OfficeDeliverySource OfficeDeliverySourceOf(const Integrations& record,
                                                                  sourceid::Scope scope);

}  // namespace kalvento::app::connections
