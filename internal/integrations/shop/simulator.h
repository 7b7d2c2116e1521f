#pragma once

// The simulated shop: one pharmacy's orders, catalogue, stock lots and
// sales-platform listings held in memory, answering every shop read and
// taking status and stock writes without any network. It serves the
// simulated shop mode and the demo pharmacy.
//
// Each operation checks the context and the pharmacy, then its arguments,
// then runs under one lock for its whole work. Every result is a copy that
// shares nothing with the held state, so callers may keep and change results
// freely.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/quantity.h"
#include "internal/integrations/shop/sources.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop {

// A product's listing on a sales platform.
struct PlatformListing {
  std::string platform{};
  bool online = false;
  domain::inventory::Grams stock{};
  bool stock_known = false;
  domain::inventory::PricePerGram price{};
  bool price_known = false;
  friend bool operator==(const PlatformListing&, const PlatformListing&) = default;
};

// The shop's contents. Lists keep a fixed order that every result keeps.
struct State {
  std::vector<Order> orders{};
  std::vector<domain::inventory::CatalogProduct> products{};
  std::map<std::string, std::vector<Lot>> lots{};                   // by product id
  std::map<std::string, std::vector<PlatformListing>> platforms{};  // by product id

  // A deep copy; nothing of it is shared with this state.
  State Clone() const;
};

// The most reserving orders one answer holds unless the simulator is told
// otherwise; more cannot be proven complete, as with a partner's reads.
inline constexpr std::size_t kMaxReservationOrders = 40;

class Simulator;

// Keeps a copy of state. An invalid owner fails with the tenant check's
// error; a missing clock with "shop: the simulator needs a clock".
// max_reservation_orders is the largest reservation set one answer proves.
errs::Result<std::unique_ptr<Simulator>> NewSimulator(
    tenant::ID owner, const State& state, clock::NowFunc now,
    std::size_t max_reservation_orders = kMaxReservationOrders);

class Simulator final : public OrderSource,
                        public TargetedSource,
                        public RangeSource,
                        public CatalogueSource,
                        public LotSource,
                        public StockWriter,
                        public LocalOrderDetails,
                        public OrderSnapshotSource {
 public:
  // Orders whose status word is the status's, in list form (without lines);
  // order.status_unknown outside 1..12, order.filter_unsupported when
  // UpdatedSince is set.
  errs::Result<std::vector<shop::Order>> OrdersByStatus(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        domain::orders::Status status,
                                                        const ListQuery& query) override;
  // The order whose number is the trimmed text, with lines; unknown gives
  // kErrOrderNotKnown.
  errs::Result<shop::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                  std::string_view number) override;
  // Sets the status word; no transition is checked. Only the settable
  // statuses are taken (order.status_not_settable otherwise).
  errs::Result<StatusOutcome> SetStatus(const ctx::Context& c, const tenant::ID& pharmacy,
                                        std::string_view number, const StatusWrite& write) override;
  errs::Result<FilteredPage> OrderPage(const ctx::Context& c, const tenant::ID& pharmacy,
                                       const domain::orders::OrderNumber& number) override;
  errs::Result<std::vector<shop::Order>> OrdersInRange(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       clock::Instant from,
                                                       clock::Instant to) override;
  errs::Result<std::vector<domain::inventory::CatalogProduct>> Products(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<std::vector<Lot>> Lots(const ctx::Context& c, const tenant::ID& pharmacy,
                                      std::string_view product_id,
                                      domain::inventory::Kind kind) override;
  // Sets the lot's remaining amount to the quantity.
  errs::Result<void> AdjustStock(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::inventory::StockAdjustment& adjustment) override;
  errs::Result<void> SetAvailability(const ctx::Context& c, const tenant::ID& pharmacy,
                                     const domain::inventory::AvailabilityChange& change) override;
  errs::Result<shop::Order> LocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                       std::string_view number) override;
  // At most 40 orders; more gives data.reservations_incomplete with
  // reservationsHeld 40 and reservationsTotal the count of reserving orders.
  errs::Result<std::vector<shop::Order>> LocalReservationOrders(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<std::vector<shop::Order>> OrderSnapshots(const ctx::Context& c,
                                                        const tenant::ID& pharmacy) override;
  errs::Result<std::vector<PlatformListing>> PlatformListings(const ctx::Context& c,
                                                              const tenant::ID& pharmacy,
                                                              std::string_view product_id);

 private:
  friend errs::Result<std::unique_ptr<Simulator>> NewSimulator(tenant::ID owner, const State& state,
                                                               clock::NowFunc now,
                                                               std::size_t max_reservation_orders);
  Simulator(tenant::ID owner, State state, clock::NowFunc now, std::size_t max_reservation_orders)
      : owner_(std::move(owner)),
        now_(std::move(now)),
        max_reservation_orders_(max_reservation_orders),
        state_(std::move(state)) {}

  errs::Result<void> Begin(const ctx::Context& c, const tenant::ID& pharmacy) const;
  // The first order whose number equals the trimmed text; -1 when none or
  // blank.
  std::ptrdiff_t IndexOf(std::string_view number) const KV_REQUIRES(mu_);

  const tenant::ID owner_;
  // Required at construction; no operation reads the time yet.
  [[maybe_unused]] const clock::NowFunc now_;
  const std::size_t max_reservation_orders_;
  sync::Mutex mu_;
  State state_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::integrations::shop
