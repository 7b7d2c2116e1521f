#pragma once

// Room inboxes: which of the candidate orders a room takes, and the split of
// the filling room's inbox into the orders to fill now and the queue that
// batch production already covers. Pure functions over values.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/inventory/quantity.h"
#include "internal/domain/orders/status.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

struct OrderItem {
  std::string name{};
  std::string pzn{};
  std::string product_id{};
  std::string product_key{};
  inventory::Grams grams{};
};

// An order as a room sees it.
struct Order {
  // A status change awaits confirmation by the shop.
  bool status_pending = false;
  std::string intake_fingerprint{};
  // The identity within the inbox.
  std::string number{};
  std::string id{};
  clock::Instant created_at{};
  std::string display_name{};
  double value = 0;
  bool value_known = false;
  std::string delivery_method{};
  std::string delivery{};
  std::string payment_attribute{};
  // The order's status in the shop.
  orders::Status reservation{};
  PaymentStatus payment = PaymentStatus::kUnknown;
  PrescriptionStatus prescription = PrescriptionStatus::kNone;
  Channel channel = Channel::kUnknown;
  bool express = false;
  std::vector<OrderItem> items{};

  // Confirmed, prescription present, and collected by the customer or paid.
  bool IsReady() const;
};

struct BatchProductionMatch {
  std::string batch_production_number{};
  std::string storage_location{};
  std::string name{};
  std::int64_t packages = 0;
  std::int64_t remaining = 0;
  friend bool operator==(const BatchProductionMatch&, const BatchProductionMatch&) = default;
};

struct BatchProductionPlan {
  // Batch production covers the whole order.
  bool fully_batch_produced = false;
  std::vector<BatchProductionMatch> matches{};
};

struct QueueEntry {
  std::string order_number{};
  std::string id{};
  clock::Instant created_at{};
  Channel channel = Channel::kUnknown;
  std::vector<BatchProductionMatch> matches{};
};

// Whether the room takes the order by its payment, prescription and channel
// (the status is not looked at here).
bool Accepts(Room room, const Order& order);

// The orders of the room's inbox statuses that the room accepts, in input
// order; only the first order of each number counts. A room without inbox
// is refused with station.room_has_no_inbox.
errs::Result<std::vector<Order>> SelectRoomOrders(Room room, const std::vector<Order>& orders);

struct FillingSplit {
  std::vector<Order> to_fill{};
  std::vector<QueueEntry> queue{};
};

// An order goes to the queue when its plan is fully batch produced and one
// of its matches has packages; every other order stays to fill.
FillingSplit SplitRoomByBatchProduction(
    const std::vector<Order>& orders,
    const std::unordered_map<std::string, BatchProductionPlan>& plans);

}  // namespace kalvento::domain::stations
