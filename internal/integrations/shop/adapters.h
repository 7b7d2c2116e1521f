#pragma once

// The shop's orders as the rest of the pharmacy sees them: the mappings from
// a shop order to the domain order, the office inbox row and the order a room
// shows, the domain order source over any shop order source, and the room
// and office views over any shop order reader.
//
// Unknown payment, prescription and delivery words never fail a mapping:
// they map to the value that has no word. Only an unusable order number does.

#include <memory>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/quantity.h"
#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/office.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/stations/inbox.h"
#include "internal/domain/stations/room_orders.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/sources.h"
#include "internal/integrations/shop/wire.h"

namespace kalvento::integrations::shop {

// The domain order of a shop order; the number's parse fault
// (validation.malformed, validation.too_long) is the only failure.
errs::Result<domain::orders::Order> OrderOf(const Order& order);
// The office inbox row: the domain order with the customer's names, city,
// value and office delivery word.
errs::Result<domain::orders::OfficeRow> OfficeRowOf(const Order& order);
// "pickup", "express", "machine", "delivery", "standard", "expressplus" or
// "unknown".
std::string OfficeDeliveryOf(const Order& order);
// The order as a room shows it; the number is taken as it stands.
domain::stations::Order StationOrderOf(const Order& order);
// The channel a delivery type names, upper-cased but not trimmed: "PICKUP"
// and "MACHINE" pickup; "EXPRESS", "DELIVERY", "STANDARD" and
// "EXPRESSPLUS" shipping; anything else unknown.
domain::orders::Channel DeliveryChannelOf(std::string_view delivery_type);
// The domain's result of a source's status write of the target: changed
// when updated and not simulated; a simulated write says so.
domain::orders::StatusResult StatusResultOf(const StatusOutcome& outcome,
                                            domain::orders::Status target);
// Whether the error is, or wraps, the shop's or the domain's not-found
// sentinel.
bool IsNotFound(const errs::Error& err);
// The shop's unknown-order error as the domain's not-found error (it prints
// "orders: not found" and matches domain::orders::kErrNotFound); every other
// error, and no error, unchanged.
errs::Error NotFoundAsDomain(const errs::Error& err);

// Any shop order source as the domain's order source. Writing with the order
// already read spares nothing here but the number's text; the shop id of the
// read order stands in when the options carry none. Dropping cached reads is
// passed to the source's invalidator when it has one, and is nothing to do
// otherwise.
class OrderAdapter final : public domain::orders::Source,
                           public domain::orders::StatusFromOrderSetter,
                           public domain::orders::OrderInvalidator {
 public:
  explicit OrderAdapter(std::shared_ptr<OrderSource> src,
                        std::shared_ptr<domain::orders::OrderInvalidator> invalidator = nullptr)
      : src_(std::move(src)), invalidator_(std::move(invalidator)) {}

  errs::Result<domain::orders::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                            const domain::orders::OrderNumber& number) override;
  // Rows that do not map are dropped; the others keep their order.
  errs::Result<std::vector<domain::orders::Order>> OrdersByStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::orders::Status status,
      const domain::orders::Query& query) override;
  // The release options are the domain's business and are not looked at.
  errs::Result<domain::orders::StatusResult> SetStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status target, const domain::orders::WriteOptions& options) override;
  errs::Result<domain::orders::StatusResult> SetStatusFromOrder(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::Order& order,
      domain::orders::Status target, const domain::orders::WriteOptions& options) override;
  errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& pharmacy) override;

  const std::shared_ptr<OrderSource>& source() const { return src_; }

 private:
  // Both shared with the surfaces that made the adapter.
  std::shared_ptr<OrderSource> src_;
  std::shared_ptr<domain::orders::OrderInvalidator> invalidator_;
};

// The room views and the office inbox over any shop order reader.
class RoomAdapter final : public domain::stations::RoomOrderReader,
                          public domain::orders::OfficeReader {
 public:
  explicit RoomAdapter(std::shared_ptr<OrderReader> src) : src_(std::move(src)) {}

  // The orders of the statuses, each number once, from the status listed
  // first; the room itself plays no part.
  errs::Result<std::vector<domain::stations::Order>> RoomOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::stations::Room room,
      const std::vector<domain::orders::Status>& statuses) override;
  // The office room's inbox without complete, canceled and unknown orders,
  // narrowed by the filter at the instant.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
      const domain::orders::OfficeFilter& filter) override;

 private:
  errs::Result<std::vector<shop::Order>> Load(const ctx::Context& c, const tenant::ID& pharmacy,
                                              const std::vector<domain::orders::Status>& statuses);

  std::shared_ptr<OrderReader> src_;
};

}  // namespace kalvento::integrations::shop
