#pragma once

// The shop pool as the narrow ports the domain and the routes ask for: one
// adapter per port family, each holding the pool by reference. Every
// operation first binds the pharmacy with the caller's context (a binding
// failure is answered unchanged and nothing else happens) and then hands
// the call to one adapter of the bound set. The adapters hold only the
// pool and may be used by any number of tasks; ShopPorts keeps them with
// the pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/inventory/sources.h"
#include "internal/domain/inventory/stock.h"
#include "internal/domain/inventory/stock_write.h"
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

// The orders and the drop of their cache.
class ShopOrders final : public domain::orders::Source, public domain::orders::OrderInvalidator {
 public:
  explicit ShopOrders(ShopPool& pool) : pool_(pool) {}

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

 private:
  ShopPool& pool_;
};

// The office list: its rows, the whole list at an instant (which the
// wiring names beside it) and its drop.
class ShopOffice final : public domain::orders::OfficeReader,
                         public domain::orders::OfficeSnapshotReader,
                         public domain::orders::OfficeRefresher {
 public:
  explicit ShopOffice(ShopPool& pool) : pool_(pool) {}

  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
      const domain::orders::OfficeFilter& filter) override;
  // The whole list through the bound adapters' whole-list reader when
  // they name one, else their office rows under an empty filter.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) override;
  // Binding alone re-opens a changed configuration; nothing else is done.
  errs::Result<void> InvalidateOffice(const ctx::Context& c, const tenant::ID& pharmacy) override;

 private:
  ShopPool& pool_;
};

class ShopRooms final : public domain::stations::RoomOrderReader {
 public:
  explicit ShopRooms(ShopPool& pool) : pool_(pool) {}

  errs::Result<std::vector<domain::stations::Order>> RoomOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::stations::Room room,
      const std::vector<domain::orders::Status>& statuses) override;

 private:
  ShopPool& pool_;
};

// The inventory's reads: reservations, the catalogue and its lots.
class ShopInventory final : public domain::inventory::ReservationSource,
                            public domain::inventory::CatalogueSource,
                            public domain::inventory::BatchSource {
 public:
  explicit ShopInventory(ShopPool& pool) : pool_(pool) {}

  errs::Result<domain::inventory::GramsByKey> ReservedGrams(const ctx::Context& c,
                                                            const tenant::ID& pharmacy) override;
  // UnavailableSeam without a catalogue source.
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> Snapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // UnavailableSeam without a catalogue source or without a lot source.
  errs::Result<std::vector<domain::inventory::Batch>> Batches(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::inventory::BatchQuery& query) override;

 private:
  ShopPool& pool_;
};

// Without a stock writer every write is inventory.write_unsupported.
class ShopStock final : public domain::inventory::StockWriter {
 public:
  explicit ShopStock(ShopPool& pool) : pool_(pool) {}

  errs::Result<void> AdjustStock(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::inventory::StockAdjustment& adjustment) override;
  errs::Result<void> SetAvailability(const ctx::Context& c, const tenant::ID& pharmacy,
                                     const domain::inventory::AvailabilityChange& change) override;

 private:
  ShopPool& pool_;
};

class ShopShipmentSource final : public domain::shipping::ShipmentSource {
 public:
  explicit ShopShipmentSource(ShopPool& pool) : pool_(pool) {}

  errs::Result<domain::shipping::Shipment> Shipment(const ctx::Context& c,
                                                    const tenant::ID& pharmacy,
                                                    std::string_view order) override;

 private:
  ShopPool& pool_;
};

// The analytics' orders: the newest cached ones and those of a range.
class ShopAnalytics final : public domain::analytics::OrderRangeSource,
                            public AnalyticsOrderSnapshot {
 public:
  explicit ShopAnalytics(ShopPool& pool) : pool_(pool) {}

  errs::Result<std::vector<domain::analytics::Order>> RecentOrders(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy,
                                                                   std::int64_t limit) override;
  // UnavailableSeam without a range source.
  errs::Result<std::vector<domain::analytics::Order>> OrdersInRange(const ctx::Context& c,
                                                                    const tenant::ID& pharmacy,
                                                                    clock::Instant from,
                                                                    clock::Instant to) override;

 private:
  ShopPool& pool_;
};

// The orders the order source holds locally, read without the platform.
class ShopLocalOrders final : public shop::LocalOrderDetails {
 public:
  explicit ShopLocalOrders(ShopPool& pool) : pool_(pool) {}

  // data.snapshot_cold when the order source holds no local details.
  errs::Result<shop::Order> LocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                       std::string_view number) override;
  // The order source's own visit, so that the order is read where it holds
  // it.
  errs::Result<void> VisitLocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                     std::string_view number,
                                     const std::function<void(const shop::Order&)>& visit) override;
  errs::Result<std::vector<shop::Order>> LocalReservationOrders(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  // The marks of the order source the pool binds now; none when it binds
  // none or holds no local details.
  std::optional<shop::HeldMarks> HeldMarksOf(const ctx::Context& c,
                                             const tenant::ID& pharmacy) override;

 private:
  ShopPool& pool_;
};

// Batch production's authoritative order reads through the pool.
class BatchProductionOrders final : public domain::batchproduction::OrderSource {
 public:
  explicit BatchProductionOrders(ShopPool& pool) : pool_(pool) {}

  errs::Result<domain::batchproduction::SourceOrder> Order(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           std::string_view number) override;

 private:
  ShopPool& pool_;
};

// The pool with its adapters in one object, so that the adapters can hold
// the pool by reference. Whoever holds a port shared from it (Share) keeps
// the whole object.
struct ShopPorts {
  explicit ShopPorts(std::shared_ptr<ShopPool> shared)
      : pool(std::move(shared)),
        orders(*pool),
        office(*pool),
        rooms(*pool),
        inventory(*pool),
        stock(*pool),
        shipments(*pool),
        analytics(*pool),
        local(*pool),
        batch_production(*pool) {}
  ShopPorts(const ShopPorts&) = delete;
  ShopPorts& operator=(const ShopPorts&) = delete;

  // Shared with the pool's other users (searches, details, filling).
  const std::shared_ptr<ShopPool> pool;
  ShopOrders orders;
  ShopOffice office;
  ShopRooms rooms;
  ShopInventory inventory;
  ShopStock stock;
  ShopShipmentSource shipments;
  ShopAnalytics analytics;
  ShopLocalOrders local;
  BatchProductionOrders batch_production;
};

// The ports over the pool; none without a pool.
std::shared_ptr<ShopPorts> NewShopPorts(std::shared_ptr<ShopPool> pool);

// One adapter of the ports that keeps the whole object, for the consumers
// that share its ownership.
template <class Adapter>
std::shared_ptr<Adapter> Share(const std::shared_ptr<ShopPorts>& ports,
                               Adapter ShopPorts::*adapter) {
  if (ports == nullptr) return nullptr;
  return std::shared_ptr<Adapter>(ports, &((*ports).*adapter));
}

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

}  // namespace kalvento::integrations::shoppool
