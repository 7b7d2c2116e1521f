#pragma once

// The pharmacy's products, stock lots, reservations and stock writes as the
// inventory sees them, over the shop's sources and the catalogue cache that
// the surfaces share. The adapters keep no state: all waiting and locking is
// the catalogue cache's and the sources'.

#include <memory>

#include "internal/domain/inventory/catalog_cache.h"
#include "internal/domain/inventory/sources.h"
#include "internal/domain/inventory/stock.h"
#include "internal/domain/inventory/stock_write.h"
#include "internal/integrations/shop/sources.h"

namespace kalvento::integrations::shop {

// The catalogue held in the cache; the shop itself is asked only by Refresh.
// The source and the cache outlive the adapter.
class CatalogueAdapter final : public domain::inventory::CatalogueSource {
 public:
  CatalogueAdapter(shop::CatalogueSource& src, domain::inventory::CatalogCache& cache)
      : src_(src), cache_(cache) {}

  // The held catalogue, else the persisted one, else data.snapshot_cold.
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // Reads the products from the shop into the cache and its store.
  errs::Result<void> Refresh(const ctx::Context& c, const tenant::ID& pharmacy);

 private:
  shop::CatalogueSource& src_;
  domain::inventory::CatalogCache& cache_;
};

// The lot as a batch of the catalogue product: its charge, expiry and
// remaining grams (nothing sold yet) under the product's slug and name.
domain::inventory::Batch BatchOfLot(const domain::inventory::CatalogProduct& product,
                                    const Lot& lot);

// The stock lots of the catalogue's products. With every product asked for,
// one product's failed lot read does not hide the others' lots; only when
// every read failed is the last failure answered.
class BatchAdapter final : public domain::inventory::BatchSource {
 public:
  BatchAdapter(std::shared_ptr<domain::inventory::CatalogueSource> catalogue,
               std::shared_ptr<LotSource> lots)
      : catalogue_(std::move(catalogue)), lots_(std::move(lots)) {}

  errs::Result<std::vector<domain::inventory::Batch>> Batches(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::inventory::BatchQuery& query) override;

 private:
  std::shared_ptr<domain::inventory::CatalogueSource> catalogue_;
  std::shared_ptr<LotSource> lots_;
};

// The grams the locally held stock-reserving orders reserve, by reservation
// key. One line without a usable amount makes the whole set unprovable.
// Without details (null) every read is data.snapshot_cold; the details, when
// there are any, outlive the adapter.
class ReservationAdapter final : public domain::inventory::ReservationSource {
 public:
  explicit ReservationAdapter(LocalOrderDetails* src) : src_(src) {}

  errs::Result<domain::inventory::GramsByKey> ReservedGrams(const ctx::Context& c,
                                                            const tenant::ID& pharmacy) override;

 private:
  LocalOrderDetails* const src_;
};

// Stock writes to the shop. An availability change runs as a mutation of the
// catalogue cache, so the catalogue stays cold until the next refresh instead
// of showing the availability from before; a stock adjustment leaves the
// catalogue as it is. The writer and the cache outlive it.
class CatalogueMutationWriter final : public domain::inventory::StockWriter {
 public:
  CatalogueMutationWriter(StockWriter& next, domain::inventory::CatalogCache& cache)
      : next_(next), cache_(cache) {}

  errs::Result<void> AdjustStock(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::inventory::StockAdjustment& adjustment) override;
  errs::Result<void> SetAvailability(const ctx::Context& c, const tenant::ID& pharmacy,
                                     const domain::inventory::AvailabilityChange& change) override;

 private:
  StockWriter& next_;
  domain::inventory::CatalogCache& cache_;
};

}  // namespace kalvento::integrations::shop
