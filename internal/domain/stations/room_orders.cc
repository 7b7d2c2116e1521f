/*
 * Builds a room's order list in two stages: it settles which statuses to ask the order reader for,
 * then filters the returned candidates one by one. The office takes its statuses from the fixed
 * profile and leaves the filtering to SelectRoomOrders; the filling, shipping and pickup rooms
 * take theirs from the workflow policy. FactsOf puts an order into the words the policy judges,
 * while IntakeAdmits translates it into the intake's own types. A fault at any stage ends the
 * call, so the caller gets a whole list or an error.
 */
#include "internal/domain/stations/room_orders.h"

#include <string>
#include <unordered_set>

#include "internal/domain/orders/order_number.h"
#include "internal/domain/stations/errors.h"
#include "internal/domain/stations/room_profile.h"

namespace kalvento::domain::stations {
namespace {

// The intake's payment code of a payment word: the shop's own numbering,
// in which 6 is a word none of the others.
orders::PaymentStatus IntakePayment(std::string_view word) {
  // The table skips 6, so a word missing here ends as kPaymentUnknown; "paid" gives 4.
  static constexpr std::pair<std::string_view, int> kCodes[] = {
      {"open", 1},   {"received", 2},  {"billed", 3},   {"paid", 4},
      {"unpaid", 5}, {"initiated", 7}, {"cancelled", 8}};
  for (const auto& [name, code] : kCodes) {
    if (name == word) return orders::PaymentStatus(static_cast<std::uint8_t>(code));
  }
  return orders::kPaymentUnknown;
}

orders::PrescriptionStatus IntakePrescription(std::string_view word) {
  if (word == "open") return orders::kPrescriptionOpen;
  if (word == "received") return orders::kPrescriptionReceived;
  if (word == "ok") return orders::kPrescriptionOk;
  return orders::kPrescriptionUnknown;
}

// Whether the intake lets the filling room show the order.
errs::Result<bool> IntakeAdmits(const ctx::Context& ctx, const tenant::ID& tenant,
                                orders::IntakeApprovals& intake, const Order& order) {
  // A number that does not parse ends the check before the intake is asked.
  KV_ASSIGN_OR_RETURN(orders::OrderNumber number, orders::ParseOrderNumber(order.number));
  orders::Order o;
  o.number = std::move(number);
  o.shop_id = order.id;
  o.intake_fingerprint = order.intake_fingerprint;
  o.status_pending = order.status_pending;
  o.status = order.reservation;
  o.payment = IntakePayment(String(order.payment));
  o.prescription = IntakePrescription(String(order.prescription));
  o.created_at = order.created_at;
  KV_ASSIGN_OR_RETURN(const orders::IntakeApproval approval, intake.Approval(ctx, tenant, o));
  // Only an approval that is required and not given holds the order back.
  return !approval.required || approval.approved;
}

// The result points into the policy, which must outlive it. A room other than the office that
// gains an inbox in the profile table also needs a case here, since WorkflowRoomOrders
// dereferences the result directly.
const std::vector<std::string>* PolicyStatuses(const workflow::Policy& policy, Room room) {
  switch (room) {
    case Room::kFilling:
      return &policy.filling.statuses;
    case Room::kShipping:
      return &policy.shipping.statuses;
    case Room::kPickup:
      return &policy.pickup.statuses;
    case Room::kNone:
    case Room::kOffice:
    case Room::kQuickPrint:
    case Room::kBatchPrint:
      break;
  }
  return nullptr;
}

}  // namespace

std::string_view DeliveryChannelWord(Channel c) {
  switch (c) {
    case Channel::kPickup:
      return "pickup";
    case Channel::kShipping:
      return "shipping";
    case Channel::kUnknown:
      break;
  }
  return "unknown";
}

workflow::Facts FactsOf(const Order& order) {
  return workflow::Facts{
      .status = std::string(order.reservation.String()),
      .payment = std::string(String(order.payment)),
      .prescription = std::string(String(order.prescription)),
      .delivery_type = order.delivery_method.empty() ? order.delivery : order.delivery_method,
      .channel = std::string(DeliveryChannelWord(order.channel)),
      .pending = order.status_pending,
  };
}

errs::Result<std::vector<Order>> WorkflowRoomOrders(const ctx::Context& ctx,
                                                    const tenant::ID& tenant, Room room,
                                                    const RoomOrderSources& sources) {
  // SelectRoomOrders supplies the fault for a room without inbox. Returning here also keeps the
  // rooms for which PolicyStatuses gives null away from the loop below.
  if (!HandlesOrders(room)) return SelectRoomOrders(room, {});
  KV_ASSIGN_OR_RETURN(const workflow::Policy policy,
                      workflow::ReadWorkflow(ctx, tenant, sources.workflow));
  std::vector<orders::Status> statuses;
  if (room == Room::kOffice) {
    statuses = InboxStatuses(room);
  } else {
    for (const std::string& word : *PolicyStatuses(policy, room)) {
      KV_ASSIGN_OR_RETURN(const orders::Status status, orders::ParseStatus(word));
      statuses.push_back(status);
    }
  }
  if (statuses.empty()) return std::vector<Order>{};
  KV_ASSIGN_OR_RETURN(const std::vector<Order> candidates,
                      sources.rooms.RoomOrders(ctx, tenant, room, statuses));
  if (room == Room::kOffice) return SelectRoomOrders(room, candidates);

  const std::string_view step = String(room);
  std::vector<Order> kept;
  std::unordered_set<std::string> seen;
  for (const Order& order : candidates) {
    // The number is recorded before the filters run, so a dropped first order still blocks later
    // ones with the same number.
    if (!seen.insert(order.number).second) continue;
    const workflow::Facts facts = FactsOf(order);
    if (!policy.Visible(step, facts)) continue;
    bool keep = false;
    switch (room) {
      case Room::kFilling:
        // The break leaves the switch with keep still false, so the intake is not asked about an
        // order the policy blocks.
        if (!policy.FillingBlocker(facts).empty()) break;
        if (sources.intake) {
          KV_ASSIGN_OR_RETURN(keep, IntakeAdmits(ctx, tenant, *sources.intake, order));
        } else {
          keep = true;
        }
        break;
      case Room::kShipping:
        keep = Accepts(room, order);
        break;
      case Room::kPickup:
      case Room::kNone:
      case Room::kOffice:
      case Room::kQuickPrint:
      case Room::kBatchPrint:
        // Pickup is the one room that gets this far. An order of unknown delivery class passes
        // even if Accepts refuses it, because the policy's Visible check above has already
        // admitted it.
        keep = Accepts(room, order) || workflow::DeliveryClass(facts) == "unknown";
        break;
    }
    if (keep) kept.push_back(order);
  }
  return kept;
}

}  // namespace kalvento::domain::stations
