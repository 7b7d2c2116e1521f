/*
 * Answers the inventory's reads and writes from the shop's sources, with the shared catalogue
 * cache in between. Refresh loads the products into the cache and Snapshot reads them from there;
 * batches are built by walking that snapshot and reading lots product by product, so they need a
 * catalogue first. Reserved grams come from locally held orders and do not touch the catalogue.
 */
#include "internal/integrations/shop/adapters_stock.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/integrations/shop/wire.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {

namespace inventory = domain::inventory;

errs::Result<std::shared_ptr<const inventory::Catalog>> CatalogueAdapter::Snapshot(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  return cache_.Read(c, pharmacy);
}

errs::Result<void> CatalogueAdapter::Refresh(const ctx::Context& c, const tenant::ID& pharmacy) {
  // Works with the context and tenant the cache passes in, not the caller's. If the product read
  // or NewCatalog fails, that error is returned and no catalogue is built.
  const auto load = [&src = src_](const ctx::Context& lc, const tenant::ID& t)
      -> errs::Result<std::shared_ptr<const inventory::Catalog>> {
    KV_ASSIGN_OR_RETURN(std::vector<inventory::CatalogProduct> products, src.Products(lc, t));
    KV_ASSIGN_OR_RETURN(inventory::Catalog catalog, inventory::NewCatalog(std::move(products)));
    return std::make_shared<const inventory::Catalog>(std::move(catalog));
  };
  const inventory::Refreshed refreshed = cache_.Refresh(c, pharmacy, load);
  if (refreshed.err) return errs::Fail(refreshed.err);
  return {};
}

inventory::Batch BatchOfLot(const inventory::CatalogProduct& product, const Lot& lot) {
  return {.charge = lot.charge,
          .slug = product.slug,
          .name = product.name,
          .expiry = lot.expiry,
          .initial_grams = lot.remaining,
          .sold_grams = {},
          .stock_known = lot.remaining_known,
          .ek_price_per_gram = lot.ek_price_per_gram};
}

errs::Result<std::vector<inventory::Batch>> BatchAdapter::Batches(
    const ctx::Context& c, const tenant::ID& pharmacy, const inventory::BatchQuery& query) {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<const inventory::Catalog> catalog,
                      catalogue_->Snapshot(c, pharmacy));
  std::vector<inventory::Batch> out;
  // A null catalogue counts as one without products: an empty list, no error.
  if (!catalog) return out;
  bool any_read = false;
  errs::Error last_failure;
  for (const inventory::CatalogProduct& product : catalog->Products()) {
    if (!query.product_id.empty() && product.id != query.product_id) continue;
    if (!query.kinds.empty() &&
        std::find(query.kinds.begin(), query.kinds.end(), product.kind) == query.kinds.end()) {
      continue;
    }
    auto lots = lots_->Lots(c, pharmacy, product.id, product.kind);
    if (!lots) {
      if (!query.product_id.empty()) return errs::Fail(lots.error());
      last_failure = lots.error();
      continue;
    }
    // Set even when the product has no lots, since the read itself succeeded.
    any_read = true;
    for (const Lot& lot : *lots) out.push_back(BatchOfLot(product, lot));
  }
  // If p1 fails and p2 can be read, p2's lots are returned. If no product matched the query, no
  // read was tried, last_failure is unset and the list is empty.
  if (!any_read && last_failure) return errs::Fail(last_failure);
  return out;
}

errs::Result<inventory::GramsByKey> ReservationAdapter::ReservedGrams(const ctx::Context& c,
                                                                      const tenant::ID& pharmacy) {
  if (!src_) return errs::Fail(apperr::New("data.snapshot_cold"));
  KV_ASSIGN_OR_RETURN(const std::vector<Order> reserving,
                      src_->LocalReservationOrders(c, pharmacy));
  inventory::GramsByKey out;
  for (const Order& order : reserving) {
    for (const Line& line : order.lines) {
      const std::optional<inventory::Grams> grams = GramsOf(line.amount);
      // Skipping the line would report too few grams as reserved.
      if (!grams) return errs::Fail(apperr::New("data.reservations_incomplete"));
      // Lines with the same key add up across orders: 1.5 g and 2 g give 3500 mg.
      out[inventory::ReservationKey(line.slug, line.name)] += *grams;
    }
  }
  return out;
}

errs::Result<void> CatalogueMutationWriter::AdjustStock(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const inventory::StockAdjustment& adjustment) {
  return next_.AdjustStock(c, pharmacy, adjustment);
}

errs::Result<void> CatalogueMutationWriter::SetAvailability(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const inventory::AvailabilityChange& change) {
  // Calling next_ directly would leave the old availability in the cache.
  return cache_.Mutate(c, pharmacy, [&](const ctx::Context& mc) {
    return next_.SetAvailability(mc, pharmacy, change);
  });
}

}  // namespace kalvento::integrations::shop
