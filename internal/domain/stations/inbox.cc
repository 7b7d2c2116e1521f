/*
 * Decides which orders belong in a room's inbox, and which filling orders need no filling because
 * batch production has packages for them. SelectRoomOrders narrows by the statuses in the room's
 * profile and then by Accepts; its result can be passed on to SplitRoomByBatchProduction. The
 * functions keep the input order, return copies and hold no state.
 */
#include "internal/domain/stations/inbox.h"

#include <algorithm>
#include <unordered_set>

#include "internal/domain/stations/errors.h"
#include "internal/domain/stations/room_profile.h"

namespace kalvento::domain::stations {

bool Order::IsReady() const {
  return reservation == orders::kStatusConfirmed && IsPresent(prescription) &&
         (channel == Channel::kPickup || IsSettled(payment));
}

bool Accepts(Room room, const Order& order) {
  switch (room) {
    case Room::kOffice:
      // Payment is compared with two exact values instead of through IsSettled: a billed order is
      // not enough for the office.
      return (order.payment == PaymentStatus::kReceived || order.payment == PaymentStatus::kPaid) &&
             IsPresent(order.prescription);
    case Room::kFilling:
      return (order.channel == Channel::kPickup || IsSettled(order.payment)) &&
             IsPresent(order.prescription);
    case Room::kShipping:
      // An order of unknown channel therefore goes to shipping, and the pickup test below leaves
      // it out.
      return order.channel != Channel::kPickup;
    case Room::kPickup:
      return order.channel == Channel::kPickup;
    case Room::kNone:
    case Room::kQuickPrint:
    case Room::kBatchPrint:
      break;
  }
  return true;
}

errs::Result<std::vector<Order>> SelectRoomOrders(Room room, const std::vector<Order>& orders) {
  const std::vector<orders::Status>& inbox = ProfileOf(room).inbox;
  if (inbox.empty()) return errs::Fail(RoomFault("station.room_has_no_inbox", room));
  std::vector<Order> out;
  std::unordered_set<std::string> seen;
  for (const Order& order : orders) {
    // The number is marked as seen before the status and acceptance checks. If the first order "7"
    // is refused, a later acceptable "7" is skipped too.
    if (!seen.insert(order.number).second) continue;
    if (std::find(inbox.begin(), inbox.end(), order.reservation) == inbox.end()) continue;
    if (Accepts(room, order)) out.push_back(order);
  }
  return out;
}

FillingSplit SplitRoomByBatchProduction(
    const std::vector<Order>& orders,
    const std::unordered_map<std::string, BatchProductionPlan>& plans) {
  FillingSplit split;
  for (const Order& order : orders) {
    const auto plan = plans.find(order.number);
    // Matches with 0 and 2 packages queue the order; a single match with 0, an empty match list or
    // a missing plan leaves it to fill.
    const bool queued = plan != plans.end() && plan->second.fully_batch_produced &&
                        std::any_of(plan->second.matches.begin(), plan->second.matches.end(),
                                    [](const BatchProductionMatch& m) { return m.packages > 0; });
    if (!queued) {
      split.to_fill.push_back(order);
      continue;
    }
    // All matches are carried over, also those without packages.
    split.queue.push_back(QueueEntry{.order_number = order.number,
                                     .id = order.id,
                                     .created_at = order.created_at,
                                     .channel = order.channel,
                                     .matches = plan->second.matches});
  }
  return split;
}

}  // namespace kalvento::domain::stations
