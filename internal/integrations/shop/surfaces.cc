/*
 * Builds one pharmacy's set of shop surfaces and hands out adapters over it. NewAdapters checks
 * the sources, builds the catalogue cache and stores both; after that neither is replaced, and a
 * method either wraps a source in a new adapter or returns a stored part. Catalogue reads and
 * stock writes share that one cache. Refreshes and mutations go to the order source's own parts
 * where it has them and otherwise take a simpler path here. For test mode the source is wrapped
 * and its platform-changing parts are cleared, and a caller has to do both.
 */
#include "internal/integrations/shop/surfaces.h"

#include <utility>
#include <vector>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;
namespace inventory = domain::inventory;

errs::Result<shop::Order> TestModeSource::Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                                std::string_view number) {
  return src_->Order(c, pharmacy, number);
}

errs::Result<std::vector<shop::Order>> TestModeSource::OrdersByStatus(const ctx::Context& c,
                                                                      const tenant::ID& pharmacy,
                                                                      orders::Status status,
                                                                      const ListQuery& query) {
  return src_->OrdersByStatus(c, pharmacy, status, query);
}

errs::Result<StatusOutcome> TestModeSource::SetStatus(const ctx::Context&,
                                                      const tenant::ID& pharmacy, std::string_view,
                                                      const StatusWrite& write) {
  // The reads leave the pharmacy to the wrapped source, but this write never gets there, so the
  // tenant is checked here. It comes before the target check, so another pharmacy gets the tenant
  // error even for a status that is not settable.
  KV_TRY(RequireTenant(owner_, pharmacy));
  if (!write.to.IsSettable()) {
    return errs::Fail(apperr::New("order.status_not_settable").Wrap(CannotWriteStatus()));
  }
  return StatusOutcome{.updated = true, .simulated = true};
}

OrderSourceParts TestModeParts(const OrderSourceParts& parts) {
  // Copying first means a port added to OrderSourceParts later stays active in test mode unless it
  // is cleared below.
  OrderSourceParts out = parts;
  out.canceller = nullptr;
  out.mutations = nullptr;
  // Cleared together with mutations: with only this one gone, MutateOrderStatus would still reach
  // the platform's coordinator through MutateOrders.
  out.status_mutations = nullptr;
  out.full_refresh = nullptr;
  out.coverage = nullptr;
  out.order_observations = nullptr;
  return out;
}

errs::Result<std::unique_ptr<Adapters>> NewAdapters(SurfaceSources sources) {
  // Checked once here because several surfaces dereference the order source without a test of
  // their own.
  if (!sources.orders)
    return errs::Fail(errs::New("shop: the pharmacy surfaces need an order source"));
  if (!sources.now) return errs::Fail(errs::New("shop: the pharmacy surfaces need a clock"));
  if (sources.catalogue_lifetime <= std::chrono::nanoseconds::zero()) {
    sources.catalogue_lifetime = kDefaultCatalogueLifetime;
  }
  // Has to come before the return, which moves sources away while the cache still needs its clock,
  // lifetime and store. It is built even without a catalogue source, so the cache pointer is never
  // null.
  auto cache = std::make_unique<inventory::CatalogCache>(sources.now, sources.catalogue_lifetime,
                                                         sources.catalogue_store);
  // The constructor is private and open only to this friend, which std::make_unique is not.
  return std::unique_ptr<Adapters>(new Adapters(std::move(sources), std::move(cache)));
}

std::unique_ptr<OrderAdapter> Adapters::Source() const {
  return std::make_unique<OrderAdapter>(sources_.orders, sources_.parts.invalidator);
}

std::unique_ptr<OrderAdapter> Adapters::TestModeSource(const tenant::ID& pharmacy) const {
  return std::make_unique<OrderAdapter>(
      std::make_shared<shop::TestModeSource>(pharmacy, sources_.orders),
      sources_.parts.invalidator);
}

std::shared_ptr<orders::OrderInvalidator> Adapters::Invalidator() const {
  return sources_.parts.invalidator;
}

std::shared_ptr<orders::Canceller> Adapters::Canceller() const { return sources_.parts.canceller; }

std::shared_ptr<OrderObservationRefresh> Adapters::OrderObservations() const {
  return sources_.parts.order_observations;
}

std::shared_ptr<shop::LocalOrderDetails> Adapters::LocalOrderDetails() const {
  return sources_.parts.local_details;
}

std::shared_ptr<orders::OfficeReader> Adapters::Office() const {
  if (sources_.office) return sources_.office;
  // Without an office reader each call builds a new room adapter, so callers do not share one
  // instance.
  return Rooms();
}

errs::Result<std::vector<orders::OfficeRow>> Adapters::OfficeSnapshotRows(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) const {
  if (sources_.office_snapshot)
    return sources_.office_snapshot->OfficeSnapshotRows(c, pharmacy, at);
  return Office()->OfficeOrders(c, pharmacy, at, orders::OfficeFilter{});
}

std::unique_ptr<RoomAdapter> Adapters::Rooms() const {
  return std::make_unique<RoomAdapter>(sources_.orders);
}

std::unique_ptr<ReservationAdapter> Adapters::Reservations() const {
  // Passes a plain pointer, null when the part is missing; these adapters keep the ownership.
  return std::make_unique<ReservationAdapter>(sources_.parts.local_details.get());
}

std::unique_ptr<CatalogueAdapter> Adapters::Catalogue() const {
  if (!sources_.catalogue) return nullptr;
  // Both arguments are references into these adapters, which therefore have to live longer than
  // the result.
  return std::make_unique<CatalogueAdapter>(*sources_.catalogue, *cat_cache_);
}

std::unique_ptr<BatchAdapter> Adapters::Batches() const {
  if (!sources_.catalogue || !sources_.lots) return nullptr;
  // The batch adapter owns a catalogue adapter of its own, not null after the check above, yet it
  // reads through the same shared cache.
  return std::make_unique<BatchAdapter>(Catalogue(), sources_.lots);
}

std::unique_ptr<inventory::StockWriteService> Adapters::Writes() const {
  if (!sources_.writes) {
    return std::make_unique<inventory::StockWriteService>(
        nullptr, apperr::Code("inventory.write_unsupported"));
  }
  return std::make_unique<inventory::StockWriteService>(
      std::make_shared<CatalogueMutationWriter>(*sources_.writes, *cat_cache_),
      apperr::Code("inventory.write_disabled"));
}

std::unique_ptr<LocalOrderLookup> Adapters::Lookup() const {
  return std::make_unique<LocalOrderLookup>(sources_.parts.snapshots.get());
}

std::shared_ptr<RangeSource> Adapters::Range() const { return sources_.range; }

std::shared_ptr<PostageEndpoint> Adapters::Postage() const { return sources_.postage; }

std::unique_ptr<WeighingAdapter> Adapters::Weighing() const {
  return std::make_unique<WeighingAdapter>(*sources_.orders);
}

std::unique_ptr<AuthoritativeReader> Adapters::Authoritative() const {
  return std::make_unique<AuthoritativeReader>(*sources_.orders);
}

std::unique_ptr<BatchProductionAdapter> Adapters::BatchProduction() const {
  return std::make_unique<BatchProductionAdapter>(AuthoritativeReader(*sources_.orders));
}

std::unique_ptr<ShipmentAdapter> Adapters::Shipments() const {
  return std::make_unique<ShipmentAdapter>(AuthoritativeReader(*sources_.orders));
}

std::unique_ptr<SnapshotAdapter> Adapters::Snapshot() const {
  return std::make_unique<SnapshotAdapter>(sources_.parts.snapshots.get());
}

std::shared_ptr<OrderSnapshotSource> Adapters::Snapshots() const {
  return sources_.parts.snapshots;
}

errs::Result<void> Adapters::Refresh(const ctx::Context& c, const tenant::ID& pharmacy) const {
  // Failures are collected rather than returned at once, so a failed order refresh does not keep
  // the catalogue from being refreshed.
  std::vector<errs::Error> failures;
  if (const auto& refresher = sources_.parts.refresher) {
    if (auto done = refresher->RefreshCachedReads(c, pharmacy); !done) {
      failures.push_back(done.error());
    }
  }
  if (auto catalogue = Catalogue()) {
    if (auto done = catalogue->Refresh(c, pharmacy); !done) failures.push_back(done.error());
  }
  if (failures.empty()) return {};
  // A single failure is passed on as it came; only two are joined.
  if (failures.size() == 1) return errs::Fail(failures.front());
  return errs::Fail(errs::Join(std::move(failures)));
}

errs::Result<void> Adapters::MutateOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                          const orders::Work& work) const {
  if (const auto& coordinator = sources_.parts.mutations) {
    return coordinator->MutateOrders(c, pharmacy, work);
  }
  // Only the direct path calls the work itself, so an empty one is refused here; a coordinator
  // receives it unchanged.
  if (!work) return errs::Fail(apperr::Internal(kErrMutationMissing));
  return work(c);
}

errs::Result<orders::StatusResult> Adapters::MutateOrderStatus(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    orders::Status from, orders::Status to, const orders::StatusWork& write) const {
  if (const auto& coordinator = sources_.parts.status_mutations) {
    return coordinator->MutateOrderStatus(c, pharmacy, number, from, to, write);
  }
  if (!write) return errs::Fail(apperr::Internal(kErrMutationMissing));
  orders::StatusResult kept;
  // The work returns no value, so the status result leaves through kept, captured by reference;
  // the work must therefore finish before MutateOrders returns. A failed write becomes the work's
  // own error and is returned by KV_TRY instead of kept. The number and both statuses are not used
  // on this path.
  KV_TRY(MutateOrders(c, pharmacy, [&](const ctx::Context& wc) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(kept, write(wc));
    return {};
  }));
  return kept;
}

}  // namespace kalvento::integrations::shop
