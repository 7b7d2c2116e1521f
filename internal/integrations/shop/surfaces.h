#pragma once

// The pharmacy surfaces: the record of one opened shop integration of one
// pharmacy (its sources, clock and catalogue cache), from which every other
// component asks the small adapter it needs, and the test-mode source that
// acknowledges status writes without sending them.
//
// An order source may serve more than its reads and writes (cached reads,
// refreshes, mutations); the mode hands those parts in beside it, and a
// surface falls back as it states when a part is missing.

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

#include "internal/domain/analytics/health.h"
#include "internal/domain/inventory/catalog_cache.h"
#include "internal/domain/inventory/stock_write.h"
#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/office_rows.h"
#include "internal/domain/orders/search_jobs.h"
#include "internal/integrations/carrier/partner.h"
#include "internal/integrations/shop/adapters.h"
#include "internal/integrations/shop/adapters_analytics.h"
#include "internal/integrations/shop/adapters_stock.h"
#include "internal/integrations/shop/lookup.h"
#include "internal/integrations/shop/office_refresh.h"
#include "internal/integrations/shop/refresh.h"
#include "internal/integrations/shop/sources.h"

namespace kalvento::integrations::shop {

// The platform's shipment creation.
using PostageEndpoint = carrier::ShipmentEndpoint;

// The catalogue lifetime when none is given.
inline constexpr std::chrono::seconds kDefaultCatalogueLifetime{90};

// What an order source that caches its reads may serve besides its reads
// and writes, each as the port it serves; a missing part is a capability the
// source lacks, and the surface over it falls back as it states. The
// partner integration fills these from its parts; a source that is one
// object fills them with PartsOf.
struct OrderSourceParts {
  std::shared_ptr<domain::orders::OrderInvalidator> invalidator{};
  std::shared_ptr<domain::orders::Canceller> canceller{};
  std::shared_ptr<domain::orders::OrderMutationCoordinator> mutations{};
  std::shared_ptr<domain::orders::OrderStatusMutationCoordinator> status_mutations{};
  std::shared_ptr<LocalOrderDetails> local_details{};
  std::shared_ptr<OrderSnapshotSource> snapshots{};
  std::shared_ptr<CachedReads> cached_reads{};
  std::shared_ptr<CachedReadRefresher> refresher{};
  std::shared_ptr<FullArchiveRefresher> full_refresh{};
  std::shared_ptr<OrderCoverageReader> coverage{};
  std::shared_ptr<ReservationContinuation> continuation{};
  std::shared_ptr<ReservationProgressReader> progress{};
  std::shared_ptr<OrderObservationRefresh> order_observations{};
  std::shared_ptr<CompleteOfficeRefresh> complete_office{};
  std::shared_ptr<OfficeObservationRefresh> office_observations{};
};

// Every part the source's own type implements, the source itself in each.
template <class T>
OrderSourceParts PartsOf(const std::shared_ptr<T>& source) {
  OrderSourceParts out;
  const auto fill = [&]<class Port>(std::shared_ptr<Port>& part) {
    if constexpr (std::is_convertible_v<T*, Port*>) part = source;
  };
  fill(out.invalidator);
  fill(out.canceller);
  fill(out.mutations);
  fill(out.status_mutations);
  fill(out.local_details);
  fill(out.snapshots);
  fill(out.cached_reads);
  fill(out.refresher);
  fill(out.full_refresh);
  fill(out.coverage);
  fill(out.continuation);
  fill(out.progress);
  fill(out.order_observations);
  fill(out.complete_office);
  fill(out.office_observations);
  return out;
}

// The parts that stay in test mode: the cache operations and reads. What
// changes orders at the platform (cancelling, mutations, a status write
// coordinated with the caches), the full-archive refresh, its coverage and
// the targeted refresh of one order do not.
OrderSourceParts TestModeParts(const OrderSourceParts& parts);

// Wraps an order source for a pharmacy in test mode: status writes are
// acknowledged as updated and simulated but never sent and change nothing;
// reads are passed on. What the source serves besides stays with it
// (TestModeParts).
class TestModeSource final : public OrderSource {
 public:
  TestModeSource(tenant::ID owner, std::shared_ptr<OrderSource> src)
      : owner_(std::move(owner)), src_(std::move(src)) {}

  errs::Result<shop::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                  std::string_view number) override;
  errs::Result<std::vector<shop::Order>> OrdersByStatus(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        domain::orders::Status status,
                                                        const ListQuery& query) override;
  // tenant.unknown for another pharmacy, order.status_not_settable for a
  // target no source may write; otherwise updated and simulated.
  errs::Result<StatusOutcome> SetStatus(const ctx::Context& c, const tenant::ID& pharmacy,
                                        std::string_view number, const StatusWrite& write) override;

  const std::shared_ptr<OrderSource>& wrapped() const { return src_; }

 private:
  const tenant::ID owner_;
  // Shared with the surfaces that hold the unwrapped source.
  const std::shared_ptr<OrderSource> src_;
};

// What a mode supplies to the surfaces; only the order source and the clock
// are required.
struct SurfaceSources {
  std::shared_ptr<domain::orders::OfficeReader> office{};
  // The office's reader of its whole list at once; absent: the office's
  // inbox is read unfiltered instead.
  std::shared_ptr<domain::orders::OfficeSnapshotReader> office_snapshot{};
  std::shared_ptr<OrderSource> orders{};
  // What the order source serves besides.
  OrderSourceParts parts{};
  std::shared_ptr<RangeSource> range{};
  std::shared_ptr<CatalogueSource> catalogue{};
  std::shared_ptr<LotSource> lots{};
  std::shared_ptr<StockWriter> writes{};
  std::shared_ptr<PostageEndpoint> postage{};
  clock::NowFunc now{};
  // 0 or less: kDefaultCatalogueLifetime.
  std::chrono::nanoseconds catalogue_lifetime{0};
  std::shared_ptr<domain::inventory::CatalogSnapshotStore> catalogue_store{};
};

// The freshness parts of the pharmacy's shop data ("orders", and
// "inventory" when there is a catalogue source), with the failures of
// reading their fetch times joined beside them.
struct FreshnessInputs {
  std::vector<domain::analytics::NamedFreshnessInput> parts{};
  errs::Error err{};
};

class Adapters;
class Search;
class SearchTasks;
// "shop: the pharmacy surfaces need an order source" or "... need a clock";
// nothing else fails.
errs::Result<std::unique_ptr<Adapters>> NewAdapters(SurfaceSources sources);

// Immutable after construction and safe to share between tasks; all locking
// lives in the sources and the catalogue cache. Each surface is a new small
// value over the sources, which the caller owns alone (some borrow the
// sources and must not outlive these adapters), or one of the sources or the
// order source's parts, shared with the surfaces; either may be asked for as
// often as needed, and a surface whose source or part is missing is null.
class Adapters {
 public:
  // The domain order source over the order source.
  std::unique_ptr<OrderAdapter> Source() const;
  // The same over a new test-mode wrapper for the pharmacy.
  std::unique_ptr<OrderAdapter> TestModeSource(const tenant::ID& pharmacy) const;
  std::shared_ptr<domain::orders::OrderInvalidator> Invalidator() const;
  // Null also in test mode.
  std::shared_ptr<domain::orders::Canceller> Canceller() const;
  // The targeted refresh of one order read by other means; null also in
  // test mode.
  std::shared_ptr<OrderObservationRefresh> OrderObservations() const;
  std::shared_ptr<shop::LocalOrderDetails> LocalOrderDetails() const;
  // The source's own office reader, else a room adapter over the orders.
  std::shared_ptr<domain::orders::OfficeReader> Office() const;
  // Every office row at the instant: through the office's whole-list reader
  // when the mode names one, else the office's inbox with an empty filter.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) const;
  std::unique_ptr<RoomAdapter> Rooms() const;
  std::unique_ptr<ReservationAdapter> Reservations() const;
  std::unique_ptr<CatalogueAdapter> Catalogue() const;
  std::unique_ptr<BatchAdapter> Batches() const;
  // Never null: without a stock writer every write is refused with
  // inventory.write_unsupported.
  std::unique_ptr<domain::inventory::StockWriteService> Writes() const;
  std::unique_ptr<LocalOrderLookup> Lookup() const;
  std::shared_ptr<RangeSource> Range() const;
  std::shared_ptr<PostageEndpoint> Postage() const;
  // Without an order check.
  std::unique_ptr<WeighingAdapter> Weighing() const;
  std::unique_ptr<AuthoritativeReader> Authoritative() const;
  std::unique_ptr<BatchProductionAdapter> BatchProduction() const;
  std::unique_ptr<ShipmentAdapter> Shipments() const;
  // The newest cached orders for the analytics; its reads are
  // partner.unreachable when the order source caches no orders.
  std::unique_ptr<SnapshotAdapter> Snapshot() const;
  // The cached orders as the last orders refresh saw them; none when the
  // order source caches no orders.
  std::shared_ptr<OrderSnapshotSource> Snapshots() const;

  // Every part is reported, also when reading its fetch times failed.
  FreshnessInputs Freshness(const ctx::Context& c, const tenant::ID& pharmacy) const;

  // Refreshes the cached order reads (when the source caches any) and then
  // the catalogue (when there is a catalogue source), also after the first
  // failed; the failures joined, the order's first.
  errs::Result<void> Refresh(const ctx::Context& c, const tenant::ID& pharmacy) const;
  // Refreshes the cached order reads over the whole order history when the
  // order source can (the partner integration, not in test mode): true when
  // the pass ran and succeeded, false when nothing ran; an error is the
  // failure of a pass that ran.
  errs::Result<bool> RefreshFull(const ctx::Context& c, const tenant::ID& pharmacy) const;

  // The order source's report of its last refresh pass; null when the
  // source keeps none.
  std::shared_ptr<OrderCoverageReader> Coverage() const;
  // Continues a salvaged reservation queue; nothing happens when the order
  // source keeps no queue.
  errs::Result<void> ContinueReservations(const ctx::Context& c, const tenant::ID& pharmacy) const;
  // How much of the held reservation queue is read; none when the order
  // source keeps no queue.
  errs::Result<std::optional<ReservationProgress>> ReservationProgressOf(
      const ctx::Context& c, const tenant::ID& pharmacy) const;

  // A search over the cached orders, reporting into the registry and running
  // its jobs in the group.
  std::shared_ptr<shop::Search> Search(std::shared_ptr<domain::orders::SearchJobs> jobs,
                                       std::shared_ptr<SearchTasks> tasks) const;

  // Runs the work through the order source's mutation coordinator when it
  // has one, else directly.
  errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                  const domain::orders::Work& work) const;
  // The order source's status mutation when it has one; else the write runs
  // as a mutation of MutateOrders and its result is kept.
  errs::Result<domain::orders::StatusResult> MutateOrderStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status from, domain::orders::Status to,
      const domain::orders::StatusWork& write) const;

  // The office refresh through the order source's parts: its complete
  // refresh when it has one, else its observation refresh, else the fetch
  // alone with nothing published. No pharmacy check of its own.
  OfficeRefreshResult RefreshCompleteOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                                  const OfficeFetch& fetch) const;
  OfficeRefreshResult RefreshOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                          const OfficeFetch& fetch) const;

  const clock::NowFunc& now() const { return sources_.now; }
  // What the order source serves besides, as it was given.
  const OrderSourceParts& parts() const { return sources_.parts; }
  domain::inventory::CatalogCache& catalogue_cache() const { return *cat_cache_; }

 private:
  friend errs::Result<std::unique_ptr<Adapters>> NewAdapters(SurfaceSources sources);
  Adapters(SurfaceSources sources, std::unique_ptr<domain::inventory::CatalogCache> cache)
      : sources_(std::move(sources)), cat_cache_(std::move(cache)) {}

  const SurfaceSources sources_;
  // Borrowed by the catalogue surfaces this hands out.
  const std::unique_ptr<domain::inventory::CatalogCache> cat_cache_;
};

}  // namespace kalvento::integrations::shop
