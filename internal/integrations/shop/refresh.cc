/*
 * Works out what a pass over the order listings covered: which statuses failed or were cut short,
 * whether the reserving ones are whole, and which rows form the reservation queue.
 * ReservationQueueOf takes its first idea of total_known from ReservationCoverageComplete and
 * withdraws it when a reserving list is absent. Nothing here reads from a cache or keeps state
 * between calls.
 */
#include "internal/integrations/shop/refresh.h"

#include <chrono>
#include <map>
#include <set>
#include <string>

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

clock::Instant OrderHistoryWindow::Since(clock::Instant now) const {
  if (IsFull() || clock::IsZero(now)) return clock::Instant{};
  return now - std::chrono::hours(24) * days_;
}

OrderHistoryWindow HistoryWindowIn(orders::Status status, OrderHistoryWindow window) {
  return status.IsTerminal() ? window : OrderHistoryWindow{};
}

std::vector<orders::Status> OrderRefreshReport::Missing() const {
  std::vector<orders::Status> out;
  for (const OrderCoverage& entry : coverage) {
    if (!entry.loaded) out.push_back(entry.status);
  }
  return out;
}

std::vector<orders::Status> OrderRefreshReport::Truncated() const {
  std::vector<orders::Status> out;
  for (const OrderCoverage& entry : coverage) {
    if (entry.truncated) out.push_back(entry.status);
  }
  return out;
}

clock::Instant OldestCreatedAt(const std::vector<Order>& rows) {
  clock::Instant oldest{};
  for (const Order& row : rows) {
    if (clock::IsZero(row.created_at)) continue;
    // The first dated row must replace the zero start value, because no later time would ever
    // compare below it.
    if (clock::IsZero(oldest) || row.created_at < oldest) oldest = row.created_at;
  }
  return oldest;
}

bool ReservationCoverageComplete(const std::vector<OrderCoverage>& coverage) {
  std::map<std::uint8_t, bool> whole;
  for (const OrderCoverage& entry : coverage) {
    whole[entry.status.code()] = entry.loaded && !entry.truncated;
  }
  for (orders::Status status : orders::AllStatuses()) {
    if (!IsStockReserving(status)) continue;
    auto it = whole.find(status.code());
    // A reserving status without an entry counts as not listed, so empty coverage is not complete.
    if (it == whole.end() || !it->second) return false;
  }
  return true;
}

ReservationQueueSnapshot ReservationQueueOf(const OrderListings& listings,
                                            clock::Instant fetched_at,
                                            const std::vector<OrderCoverage>& coverage) {
  ReservationQueueSnapshot queue{.orders = std::vector<Order>{},
                                 .fetched_at = fetched_at,
                                 .total_known = ReservationCoverageComplete(coverage)};
  std::set<std::string, std::less<>> taken;
  for (orders::Status status : orders::AllStatuses()) {
    if (!IsStockReserving(status)) continue;
    auto it = listings.find(status.code());
    if (it == listings.end()) {
      // Coverage may call a status loaded although the listings lack it; the queue would then be
      // short, so its total is not known.
      queue.total_known = false;
      continue;
    }
    for (const Order& row : it->second) {
      // An order found in two lists is kept from the first one in status order, and its later row
      // is dropped.
      if (taken.insert(row.number).second) queue.orders->push_back(row);
    }
  }
  return queue;
}

}  // namespace kalvento::integrations::shop
