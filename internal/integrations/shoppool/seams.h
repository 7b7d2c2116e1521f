#pragma once

// The shop pool as the narrow interfaces the domain and the routes ask
// for. Every operation first binds the pharmacy with the caller's context
// (a binding failure is answered unchanged and nothing else happens) and
// then hands the call to one adapter of the bound set. The seams hold only
// the pool and may be used by any number of tasks.

#include <memory>
#include <vector>

#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/inventory/sources.h"
#include "internal/domain/inventory/stock.h"
#include "internal/domain/inventory/stock_write.h"
#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/office_rows.h"
#include "internal/domain/orders/search_jobs.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/shipping/shipment.h"
#include "internal/domain/stations/room_orders.h"
#include "internal/integrations/shop/search.h"
#include "internal/integrations/shoppool/order_snapshot.h"
#include "internal/integrations/shoppool/pool.h"

namespace kalvento::integrations::shoppool {

// internal.unavailable with the cause "app: the shop transport has no
// requested seam": the bound adapters lack what the operation needs.
errs::Error UnavailableSeam();

class ShopSeams final : public domain::orders::Source,
                        public domain::orders::OrderInvalidator,
                        public domain::orders::OfficeReader,
                        public domain::orders::OrderMutationCoordinator,
                        public domain::stations::RoomOrderReader,
                        public domain::inventory::ReservationSource,
                        public domain::inventory::CatalogueSource,
                        public domain::inventory::BatchSource,
                        public domain::inventory::StockWriter,
                        public domain::shipping::ShipmentSource,
                        public domain::analytics::OrderRangeSource,
                        public shop::LocalOrderDetails,
                        public domain::orders::OfficeRefresher,
                        public AnalyticsOrderSnapshot,
                        public domain::orders::OfficeSnapshotReader {
 public:
  explicit ShopSeams(std::shared_ptr<ShopPool> pool) : pool_(std::move(pool)) {}

  errs::Result<domain::orders::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                            const domain::orders::OrderNumber& number) override;
  errs::Result<std::vector<domain::orders::Order>> OrdersByStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::orders::Status status,
      const domain::orders::Query& query) override;
  // While the pharmacy is in demonstration mode the write goes to the
  // shop's test-mode source, which accepts a settable status without
  // reaching the platform; the mode's failure is answered first.
  errs::Result<domain::orders::StatusResult> SetStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status target, const domain::orders::WriteOptions& options) override;
  // Nothing to do when the order source caches nothing.
  errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& pharmacy) override;

  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
      const domain::orders::OfficeFilter& filter) override;
  // The bound office reader's whole list when it can read one, else its
  // office rows under an empty filter.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) override;
  // Binding alone re-opens a changed configuration; nothing else is done.
  errs::Result<void> InvalidateOffice(const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<std::vector<domain::stations::Order>> RoomOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::stations::Room room,
      const std::vector<domain::orders::Status>& statuses) override;

  errs::Result<domain::inventory::GramsByKey> ReservedGrams(const ctx::Context& c,
                                                            const tenant::ID& pharmacy) override;
  // UnavailableSeam without a catalogue source.
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // UnavailableSeam without a catalogue source or without a lot source.
  errs::Result<std::vector<domain::inventory::Batch>> Batches(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::inventory::BatchQuery& query) override;
  // Without a stock writer every write is inventory.write_unsupported.
  errs::Result<void> AdjustStock(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::inventory::StockAdjustment& adjustment) override;
  errs::Result<void> SetAvailability(const ctx::Context& c, const tenant::ID& pharmacy,
                                     const domain::inventory::AvailabilityChange& change) override;

  errs::Result<domain::shipping::Shipment> Shipment(const ctx::Context& c,
                                                    const tenant::ID& pharmacy,
                                                    std::string_view order) override;
  errs::Result<std::vector<domain::analytics::Order>> RecentOrders(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy,
                                                                   std::int64_t limit) override;
  // UnavailableSeam without a range source.
  errs::Result<std::vector<domain::analytics::Order>> OrdersInRange(const ctx::Context& c,
                                                                    const tenant::ID& pharmacy,
                                                                    clock::Instant from,
                                                                    clock::Instant to) override;

  // data.snapshot_cold when the order source holds no local details.
  errs::Result<shop::Order> LocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                       std::string_view number) override;
  errs::Result<std::vector<shop::Order>> LocalReservationOrders(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

  // Through the order source's mutation gate when it has one.
  errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                  const domain::orders::Work& work) override;

  const std::shared_ptr<ShopPool>& pool() const { return pool_; }

 private:
  errs::Result<std::shared_ptr<shop::Adapters>> Bind(const ctx::Context& c,
                                                     const tenant::ID& pharmacy);

  const std::shared_ptr<ShopPool> pool_;
};

// Order searches over the bound pharmacy's cached orders, each in a task
// of the group.
class ShopSearch final : public domain::orders::SearchRunner {
 public:
  ShopSearch(std::shared_ptr<ShopPool> pool, std::shared_ptr<domain::orders::SearchJobs> jobs,
             std::shared_ptr<shop::SearchTasks> tasks)
      : pool_(std::move(pool)), jobs_(std::move(jobs)), tasks_(std::move(tasks)) {}

  // A pharmacy that cannot be bound fails the job at once.
  void StartSearch(const tenant::ID& pharmacy, const domain::orders::JobID& job,
                   const domain::orders::SearchFilter& filter) override;

 private:
  const std::shared_ptr<ShopPool> pool_;
  const std::shared_ptr<domain::orders::SearchJobs> jobs_;
  const std::shared_ptr<shop::SearchTasks> tasks_;
};

// Batch production's authoritative order reads through the pool.
class BatchProductionOrders final : public domain::batchproduction::OrderSource {
 public:
  explicit BatchProductionOrders(std::shared_ptr<ShopPool> pool) : pool_(std::move(pool)) {}

  errs::Result<domain::batchproduction::SourceOrder> Order(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           std::string_view number) override;

 private:
  const std::shared_ptr<ShopPool> pool_;
};

}  // namespace kalvento::integrations::shoppool
