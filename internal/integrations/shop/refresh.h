#pragma once

// What a refresh pass of a pharmacy's cached order reads reports, the order
// history window it lists the finished orders in, and the reservation queue
// a pass salvages when it cannot prove the reservation set. Also the
// capabilities by which the surfaces find out whether an order source
// refreshes single orders, reports its coverage or keeps a reservation
// queue.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/ports.h"
#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/caches.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/snapshots.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

// How far back the finished orders (complete, canceled) of a pharmacy are
// listed; every other status is always listed in full.
class OrderHistoryWindow {
 public:
  constexpr OrderHistoryWindow() = default;
  // 0 or less days: the full history.
  constexpr explicit OrderHistoryWindow(std::int64_t days) : days_(days > 0 ? days : 0) {}
  constexpr std::int64_t days() const { return days_; }
  constexpr bool IsFull() const { return days_ <= 0; }
  // The earliest change a listing asks for: the zero time for the full
  // history or an unknown now.
  clock::Instant Since(clock::Instant now) const;
  friend constexpr bool operator==(OrderHistoryWindow, OrderHistoryWindow) = default;

 private:
  std::int64_t days_ = 0;
};

constexpr OrderHistoryWindow OrderHistoryDays(std::int64_t n) { return OrderHistoryWindow(n); }

// The window a status is listed under: the given one for the finished
// statuses, none for every other.
OrderHistoryWindow HistoryWindowIn(domain::orders::Status status, OrderHistoryWindow window);

// How one status listing of a pass went.
struct OrderCoverage {
  domain::orders::Status status{};
  bool loaded = false;
  std::int64_t orders = 0;  // rows listed; 0 when not loaded
  // The earliest creation time among the rows; zero when none has one.
  clock::Instant oldest_created_at{};
  std::int64_t window_days = 0;
  // The listing stopped before the platform's last page.
  bool truncated = false;
  friend bool operator==(const OrderCoverage&, const OrderCoverage&) = default;
};

// The outcome of one pass besides its error. Coverage has one entry per
// status attempted, in the canonical status order.
struct OrderRefreshReport {
  std::vector<OrderCoverage> coverage{};
  bool replaced = false;
  // The reservation set could not be proven and the new lists were stored
  // with an incomplete detail snapshot.
  bool salvaged = false;
  bool reuse_unproven = false;

  std::vector<domain::orders::Status> Missing() const;
  std::vector<domain::orders::Status> Truncated() const;
  friend bool operator==(const OrderRefreshReport&, const OrderRefreshReport&) = default;
};

// A pass's report and error together: a pass that replaced the caches may
// still fail for a status that reserves nothing.
struct OrderRefreshOutcome {
  OrderRefreshReport report{};
  errs::Error err{};
};

// The earliest set creation time; zero when no row has one.
clock::Instant OldestCreatedAt(const std::vector<Order>& rows);

// Whether every stock-reserving status was listed in full; a later entry of
// a status counts over an earlier one.
bool ReservationCoverageComplete(const std::vector<OrderCoverage>& coverage);

// The queue of every row of the stock-reserving listings, each number once
// in canonical status and list order; its total is known only when the
// coverage is complete and no stock-reserving status is missing.
ReservationQueueSnapshot ReservationQueueOf(const OrderListings& listings,
                                            clock::Instant fetched_at,
                                            const std::vector<OrderCoverage>& coverage);

// The analytics' view of a reservation queue.
using domain::analytics::ReservationProgress;

// Reads one order by other means for a targeted refresh.
using OrderObservationRead = std::function<errs::Result<Order>(const ctx::Context&)>;

// Capabilities an order source may offer besides its reads; the surfaces
// use those the order source's parts name (OrderSourceParts).
class OrderObservationRefresh {
 public:
  virtual ~OrderObservationRefresh() = default;
  virtual errs::Result<void> RefreshOrderFrom(const ctx::Context& c, const tenant::ID& pharmacy,
                                              std::string_view number,
                                              const OrderObservationRead& read) = 0;
};

class OrderCoverageReader {
 public:
  virtual ~OrderCoverageReader() = default;
  // The report of the last pass that listed anything.
  virtual std::optional<OrderRefreshReport> LastOrderCoverage(const tenant::ID& pharmacy) const = 0;
};

// Refreshes the cached order reads over a given history window; the full
// window lists every finished order.
class FullArchiveRefresher {
 public:
  virtual ~FullArchiveRefresher() = default;
  virtual OrderRefreshOutcome RefreshOrdersWithin(const ctx::Context& c, const tenant::ID& pharmacy,
                                                  OrderHistoryWindow window) = 0;
};

class ReservationContinuation {
 public:
  virtual ~ReservationContinuation() = default;
  virtual errs::Result<void> ContinueReservations(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) = 0;
};

class ReservationProgressReader {
 public:
  virtual ~ReservationProgressReader() = default;
  // None when no reservation queue is held.
  virtual errs::Result<std::optional<ReservationProgress>> ReservationProgressOf(
      const ctx::Context& c, const tenant::ID& pharmacy) = 0;
};

}  // namespace kalvento::integrations::shop
