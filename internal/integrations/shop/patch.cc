#include "internal/integrations/shop/patch.h"

#include <algorithm>
#include <string>
#include <vector>

#include "internal/platform/runtoken/run_token.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

namespace {

// Removes the first row with the number; the others keep their order.
void RemoveFirst(std::vector<Order>& rows, std::string_view number) {
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const Order& row) { return row.number == number; });
  if (it != rows.end()) rows.erase(it);
}

// Replaces the first row with the order's number, or appends the order.
void Put(std::vector<Order>& rows, const Order& order) {
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const Order& row) { return row.number == order.number; });
  if (it != rows.end()) {
    *it = order;
  } else {
    rows.push_back(order);
  }
}

}  // namespace

bool SameOrder(const Order& a, const Order& b) {
  if (a.number != b.number) return false;
  if (!a.id.empty() && !b.id.empty() && a.id != b.id) return false;
  if (a.pharmacy_id != 0 && b.pharmacy_id != 0 && a.pharmacy_id != b.pharmacy_id) return false;
  return true;
}

void SetPendingMark(Order& order, bool flag, orders::Status target) {
  order.status_pending = flag;
  order.pending_status = flag ? std::string(target.String()) : std::string();
  order.pending_writer = flag ? ThisMarkWriter() : std::string();
}

const std::string& ThisMarkWriter() { return runtoken::ThisRun(); }

bool MarkOutlivedItsWriter(const Order& order) {
  return order.status_pending && order.pending_writer != ThisMarkWriter();
}

void MarkOrderPending(OrderStatusPatch& patch, std::string_view number, bool flag,
                      orders::Status target) {
  const auto mark = [&](std::vector<Order>& rows) {
    for (Order& row : rows) {
      if (row.number == number) SetPendingMark(row, flag, target);
    }
  };
  for (auto& [code, rows] : patch.listings) mark(rows);
  if (patch.details.orders) mark(*patch.details.orders);
  if (patch.details.pending && patch.details.pending->orders) mark(*patch.details.pending->orders);
}

void ReplaceChangedOrder(OrderStatusPatch& patch, const Order& order) {
  const orders::Status status = orders::ClassifyStatus(order.status);
  for (auto& [code, rows] : patch.listings) RemoveFirst(rows, order.number);
  // Lists of the unknown status are never stored: such an order only leaves
  // the lists it was in.
  patch.listings[status.code()].push_back(order);
  // An order of a status none of the twelve stands for cannot be part of a
  // reservation set that claims to be complete: it only leaves it.
  const bool known = status.IsKnown();
  const bool reserves = IsStockReserving(status);
  OrderDetailSnapshot& details = patch.details;
  if (details.reservations_complete) {
    if (!details.orders) details.orders.emplace();
    if (known) {
      Put(*details.orders, order);
    } else {
      RemoveFirst(*details.orders, order.number);
    }
    if (!details.reservation_numbers) details.reservation_numbers.emplace();
    std::vector<std::string>& numbers = *details.reservation_numbers;
    auto named = std::find(numbers.begin(), numbers.end(), order.number);
    if (reserves && named == numbers.end()) numbers.push_back(order.number);
    if (!reserves && named != numbers.end()) numbers.erase(named);
  }
  if (details.pending) {
    if (!details.pending->orders) details.pending->orders.emplace();
    if (reserves) {
      Put(*details.pending->orders, order);
    } else {
      RemoveFirst(*details.pending->orders, order.number);
    }
  }
}

}  // namespace kalvento::integrations::shop
