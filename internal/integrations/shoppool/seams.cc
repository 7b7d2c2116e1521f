#include "internal/integrations/shoppool/seams.h"

#include <utility>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shoppool {

namespace orders = domain::orders;
namespace inventory = domain::inventory;

errs::Error UnavailableSeam() {
  static const errs::Error fault =
      apperr::New("internal.unavailable")
          .Wrap(errs::New("app: the shop transport has no requested seam"));
  return fault;
}

namespace {

errs::Error SnapshotCold() { return apperr::New("data.snapshot_cold"); }

// The pharmacy's bound adapter set.
errs::Result<std::shared_ptr<shop::Adapters>> Bind(ShopPool& pool, const ctx::Context& c,
                                                   const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(ShopBinding binding, pool.BoundAdapters(c, pharmacy));
  return std::move(binding.adapters);
}

}  // namespace

errs::Result<orders::Order> ShopOrders::Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                              const orders::OrderNumber& number) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  return adapters->Source()->Order(c, pharmacy, number);
}

errs::Result<std::vector<orders::Order>> ShopOrders::OrdersByStatus(const ctx::Context& c,
                                                                    const tenant::ID& pharmacy,
                                                                    orders::Status status,
                                                                    const orders::Query& query) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  return adapters->Source()->OrdersByStatus(c, pharmacy, status, query);
}

errs::Result<orders::StatusResult> ShopOrders::SetStatus(const ctx::Context& c,
                                                         const tenant::ID& pharmacy,
                                                         const orders::OrderNumber& number,
                                                         orders::Status target,
                                                         const orders::WriteOptions& options) {
  KV_ASSIGN_OR_RETURN(const bool rehearsing, pool_.Rehearsing(c, pharmacy));
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  auto source = rehearsing ? adapters->TestModeSource(pharmacy) : adapters->Source();
  return source->SetStatus(c, pharmacy, number, target, options);
}

errs::Result<void> ShopOrders::InvalidateOrders(const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  auto invalidator = adapters->Invalidator();
  if (!invalidator) return {};
  return invalidator->InvalidateOrders(c, pharmacy);
}

errs::Result<std::vector<orders::OfficeRow>> ShopOffice::OfficeOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
    const orders::OfficeFilter& filter) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  return adapters->Office()->OfficeOrders(c, pharmacy, now, filter);
}

errs::Result<std::vector<orders::OfficeRow>> ShopOffice::OfficeSnapshotRows(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  return adapters->OfficeSnapshotRows(c, pharmacy, at);
}

errs::Result<void> ShopOffice::InvalidateOffice(const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_TRY(Bind(pool_, c, pharmacy));
  return {};
}

errs::Result<std::vector<domain::stations::Order>> ShopRooms::RoomOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, domain::stations::Room room,
    const std::vector<orders::Status>& statuses) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  return adapters->Rooms()->RoomOrders(c, pharmacy, room, statuses);
}

errs::Result<inventory::GramsByKey> ShopInventory::ReservedGrams(const ctx::Context& c,
                                                                 const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  return adapters->Reservations()->ReservedGrams(c, pharmacy);
}

errs::Result<std::shared_ptr<const inventory::Catalog>> ShopInventory::Snapshot(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  auto catalogue = adapters->Catalogue();
  if (!catalogue) return errs::Fail(UnavailableSeam());
  return catalogue->Snapshot(c, pharmacy);
}

errs::Result<std::vector<inventory::Batch>> ShopInventory::Batches(
    const ctx::Context& c, const tenant::ID& pharmacy, const inventory::BatchQuery& query) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  auto batches = adapters->Batches();
  if (!batches) return errs::Fail(UnavailableSeam());
  return batches->Batches(c, pharmacy, query);
}

errs::Result<void> ShopStock::AdjustStock(const ctx::Context& c, const tenant::ID& pharmacy,
                                          const inventory::StockAdjustment& adjustment) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  return adapters->Writes()->AdjustStock(c, pharmacy, adjustment);
}

errs::Result<void> ShopStock::SetAvailability(const ctx::Context& c, const tenant::ID& pharmacy,
                                              const inventory::AvailabilityChange& change) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  return adapters->Writes()->SetAvailability(c, pharmacy, change);
}

errs::Result<domain::shipping::Shipment> ShopShipmentSource::Shipment(const ctx::Context& c,
                                                                      const tenant::ID& pharmacy,
                                                                      std::string_view order) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  return adapters->Shipments()->Shipment(c, pharmacy, order);
}

errs::Result<std::vector<domain::analytics::Order>> ShopAnalytics::RecentOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, std::int64_t limit) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  return adapters->Snapshot()->RecentOrders(c, pharmacy, limit);
}

errs::Result<std::vector<domain::analytics::Order>> ShopAnalytics::OrdersInRange(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant from, clock::Instant to) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  auto range = adapters->Range();
  if (!range) return errs::Fail(UnavailableSeam());
  return shop::RangeAdapter({.source = std::move(range), .details = adapters->LocalOrderDetails()})
      .OrdersInRange(c, pharmacy, from, to);
}

errs::Result<shop::Order> ShopLocalOrders::LocalOrder(const ctx::Context& c,
                                                      const tenant::ID& pharmacy,
                                                      std::string_view number) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  auto local = adapters->LocalOrderDetails();
  if (!local) return errs::Fail(SnapshotCold());
  return local->LocalOrder(c, pharmacy, number);
}

errs::Result<void> ShopLocalOrders::VisitLocalOrder(
    const ctx::Context& c, const tenant::ID& pharmacy, std::string_view number,
    const std::function<void(const shop::Order&)>& visit) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  auto local = adapters->LocalOrderDetails();
  if (!local) return errs::Fail(SnapshotCold());
  return local->VisitLocalOrder(c, pharmacy, number, visit);
}

errs::Result<std::vector<shop::Order>> ShopLocalOrders::LocalReservationOrders(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(auto adapters, Bind(pool_, c, pharmacy));
  auto local = adapters->LocalOrderDetails();
  if (!local) return errs::Fail(SnapshotCold());
  return local->LocalReservationOrders(c, pharmacy);
}

std::optional<shop::HeldMarks> ShopLocalOrders::HeldMarksOf(const ctx::Context& c,
                                                            const tenant::ID& pharmacy) {
  auto adapters = Bind(pool_, c, pharmacy);
  if (!adapters) return std::nullopt;
  auto local = (*adapters)->LocalOrderDetails();
  if (!local) return std::nullopt;
  return local->HeldMarksOf(c, pharmacy);
}

std::shared_ptr<ShopPorts> NewShopPorts(std::shared_ptr<ShopPool> pool) {
  if (pool == nullptr) return nullptr;
  return std::make_shared<ShopPorts>(std::move(pool));
}

void ShopSearch::StartSearch(const tenant::ID& pharmacy, const orders::JobID& job,
                             const orders::SearchFilter& filter) {
  auto adapters = pool_->Adapters(pharmacy);
  if (!adapters) {
    jobs_->Fail(pharmacy, job, adapters.error());
    return;
  }
  (*adapters)->Search(jobs_, tasks_)->StartSearch(pharmacy, job, filter);
}

errs::Result<domain::batchproduction::SourceOrder> BatchProductionOrders::Order(
    const ctx::Context& c, const tenant::ID& pharmacy, std::string_view number) {
  KV_ASSIGN_OR_RETURN(ShopBinding binding, pool_.BoundAdapters(c, pharmacy));
  return binding.adapters->BatchProduction()->Order(c, pharmacy, number);
}

}  // namespace kalvento::integrations::shoppool
