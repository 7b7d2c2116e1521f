#pragma once

// The orders waiting in a room: the candidates the shop's order reader gives
// for the room's statuses, narrowed by the room's fixed profile and, for the
// filling, shipping and pickup rooms, by the pharmacy's workflow policy and
// the order intake's approvals.

#include <vector>

#include "internal/domain/orders/order.h"
#include "internal/domain/stations/inbox.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/domain/workflow/reader.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

// The pharmacy's orders in the given statuses, asked status by status in
// the given order; the room does not narrow them.
class RoomOrderReader {
 public:
  virtual ~RoomOrderReader() = default;
  virtual errs::Result<std::vector<Order>> RoomOrders(
      const ctx::Context& ctx, const tenant::ID& tenant, Room room,
      const std::vector<orders::Status>& statuses) = 0;
};

// Borrowed for one call; the caller keeps them.
struct RoomOrderSources {
  RoomOrderReader& rooms;
  // The default policy when null.
  workflow::Reader* workflow = nullptr;
  // Filling orders are not checked for intake approval when null.
  orders::IntakeApprovals* intake = nullptr;
};

// The channel as the workflow and the room lists name it: "pickup",
// "shipping", else "unknown".
std::string_view DeliveryChannelWord(Channel c);

// The order in words: its status, payment and prescription words, the
// delivery method (else the delivery), the channel word and the pending flag.
workflow::Facts FactsOf(const Order& order);

// The room's orders in the reader's order, the first of each number
// deciding. A room without inbox is station.room_has_no_inbox; a policy
// status that is no status word is order.status_unknown; a policy without
// statuses for the room reads nothing. Faults of the sources pass unchanged.
errs::Result<std::vector<Order>> WorkflowRoomOrders(const ctx::Context& ctx,
                                                    const tenant::ID& tenant, Room room,
                                                    const RoomOrderSources& sources);

}  // namespace kalvento::domain::stations
