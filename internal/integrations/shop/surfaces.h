#pragma once

// The pharmacy surfaces: the record of one opened shop integration of one
// pharmacy (its sources, clock and catalogue cache), from which every other
// component asks the small adapter it needs, and the test-mode source that
// acknowledges status writes without sending them.
//
// Sources may offer operations beyond their interface; a surface finds them
// at run time and falls back as it states when a source lacks one.

#include <chrono>
#include <memory>
#include <optional>

#include "internal/domain/analytics/health.h"
#include "internal/domain/inventory/catalog_cache.h"
#include "internal/domain/inventory/stock_write.h"
#include "internal/domain/orders/cancel.h"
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

// Wraps an order source for a pharmacy in test mode: status writes are
// acknowledged as updated and simulated but never sent and change nothing;
// reads and the cache operations of the wrapped source are passed on. It
// cancels nothing and runs no mutations of its own.
class TestModeSource final : public OrderSource,
                             public domain::orders::OrderInvalidator,
                             public CachedReadRefresher,
                             public ReservationContinuation,
                             public ReservationProgressReader,
                             public CachedReads,
                             public LocalOrderDetails,
                             public OrderSnapshotSource,
                             public CompleteOfficeRefresh,
                             public OfficeObservationRefresh {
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
  // Nothing to do when the wrapped source caches nothing.
  errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<void> RefreshCachedReads(const ctx::Context& c, const tenant::ID& pharmacy) override;
  // Nothing to do, and no progress, when the wrapped source keeps no
  // reservation queue.
  errs::Result<void> ContinueReservations(const ctx::Context& c,
                                          const tenant::ID& pharmacy) override;
  errs::Result<std::optional<ReservationProgress>> ReservationProgressOf(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // Zero and no times when the wrapped source caches nothing.
  std::chrono::nanoseconds CacheWindow() const override;
  errs::Result<std::vector<clock::Instant>> FetchTimes(const ctx::Context& c,
                                                       const tenant::ID& pharmacy) override;
  // data.snapshot_cold when the wrapped source holds no details.
  errs::Result<shop::Order> LocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                       std::string_view number) override;
  errs::Result<std::vector<shop::Order>> LocalReservationOrders(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // partner.unreachable when the wrapped source holds no orders.
  errs::Result<std::vector<shop::Order>> OrderSnapshots(const ctx::Context& c,
                                                        const tenant::ID& pharmacy) override;

  // The wrapped source's own office refreshes; without them the fetch just
  // runs and nothing is published.
  OfficeRefreshResult RefreshCompleteOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                                  const OfficeFetch& fetch) override;
  OfficeRefreshResult RefreshOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                          const OfficeFetch& fetch) override;

  const std::shared_ptr<OrderSource>& wrapped() const { return src_; }

 private:
  const tenant::ID owner_;
  const std::shared_ptr<OrderSource> src_;
};

// What a mode supplies to the surfaces; only the order source and the clock
// are required.
struct SurfaceSources {
  std::shared_ptr<domain::orders::OfficeReader> office{};
  std::shared_ptr<OrderSource> orders{};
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
errs::Result<std::shared_ptr<Adapters>> NewAdapters(SurfaceSources sources);

// Immutable after construction and safe to share between tasks; all locking
// lives in the sources and the catalogue cache. Each surface is a new small
// value over the sources and may be asked for as often as needed; a surface
// whose source is missing is null.
class Adapters {
 public:
  // The domain order source over the order source.
  std::shared_ptr<OrderAdapter> Source() const;
  // The same over a new test-mode wrapper for the pharmacy.
  std::shared_ptr<OrderAdapter> TestModeSource(const tenant::ID& pharmacy) const;
  std::shared_ptr<domain::orders::OrderInvalidator> Invalidator() const;
  // Null also whenever the test-mode wrapper is in front.
  std::shared_ptr<domain::orders::Canceller> Canceller() const;
  std::shared_ptr<shop::LocalOrderDetails> LocalOrderDetails() const;
  // The source's own office reader, else a room adapter over the orders.
  std::shared_ptr<domain::orders::OfficeReader> Office() const;
  std::shared_ptr<RoomAdapter> Rooms() const;
  std::shared_ptr<ReservationAdapter> Reservations() const;
  std::shared_ptr<CatalogueAdapter> Catalogue() const;
  std::shared_ptr<BatchAdapter> Batches() const;
  // Never null: without a stock writer every write is refused with
  // inventory.write_unsupported.
  std::shared_ptr<domain::inventory::StockWriteService> Writes() const;
  std::shared_ptr<LocalOrderLookup> Lookup() const;
  std::shared_ptr<RangeSource> Range() const;
  std::shared_ptr<PostageEndpoint> Postage() const;
  // Without an order check.
  std::shared_ptr<WeighingAdapter> Weighing() const;
  std::shared_ptr<AuthoritativeReader> Authoritative() const;
  std::shared_ptr<BatchProductionAdapter> BatchProduction() const;
  std::shared_ptr<ShipmentAdapter> Shipments() const;
  // The newest cached orders for the analytics; its reads are
  // partner.unreachable when the order source caches no orders.
  std::shared_ptr<SnapshotAdapter> Snapshot() const;

  // Every part is reported, also when reading its fetch times failed.
  FreshnessInputs Freshness(const ctx::Context& c, const tenant::ID& pharmacy) const;

  // Refreshes the cached order reads (when the source caches any) and then
  // the catalogue (when there is a catalogue source), also after the first
  // failed; the failures joined, the order's first.
  errs::Result<void> Refresh(const ctx::Context& c, const tenant::ID& pharmacy) const;
  // Refreshes the cached order reads over the whole order history when the
  // order source can (the partner client, not behind the test-mode
  // wrapper): true when the pass ran and succeeded, false when nothing ran;
  // an error is the failure of a pass that ran.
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

  // Runs the work through the order source's own mutation coordinator when
  // it has one, else directly.
  errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                  const domain::orders::Work& work) const;
  // The order source's own status mutation when it has one; else the write
  // runs as a mutation of MutateOrders and its result is kept.
  errs::Result<domain::orders::StatusResult> MutateOrderStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status from, domain::orders::Status to,
      const domain::orders::StatusWork& write) const;

  // The office refresh through the order source: its complete refresh when
  // it has one, else its observation refresh, else the fetch alone with
  // nothing published. No pharmacy check of its own.
  OfficeRefreshResult RefreshCompleteOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                                  const OfficeFetch& fetch) const;
  OfficeRefreshResult RefreshOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                          const OfficeFetch& fetch) const;

  const clock::NowFunc& now() const { return sources_.now; }
  const std::shared_ptr<domain::inventory::CatalogCache>& catalogue_cache() const {
    return cat_cache_;
  }

 private:
  friend errs::Result<std::shared_ptr<Adapters>> NewAdapters(SurfaceSources sources);
  Adapters(SurfaceSources sources, std::shared_ptr<domain::inventory::CatalogCache> cache)
      : sources_(std::move(sources)), cat_cache_(std::move(cache)) {}

  // The order source as the capability, or null.
  template <class T>
  std::shared_ptr<T> OrdersAs() const {
    return std::dynamic_pointer_cast<T>(sources_.orders);
  }

  const SurfaceSources sources_;
  const std::shared_ptr<domain::inventory::CatalogCache> cat_cache_;
};

}  // namespace kalvento::integrations::shop
