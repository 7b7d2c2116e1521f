/*
 * Translates shop orders into the domain's order, the office row and the station order, and puts
 * the domain's order and room interfaces on top of shop sources. Reads go from the source through
 * a mapping function to the caller; status writes go the other way, and their outcome is turned
 * back into a domain result. OfficeRowOf builds on OrderOf and shares its failure, while
 * StationOrderOf cannot fail. The adapters keep no orders between calls, so every read asks the
 * source again.
 */
#include "internal/integrations/shop/adapters.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "internal/domain/analytics/report.h"
#include "internal/domain/stations/room_profile.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/integrations/shop/fingerprint.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;
namespace stations = domain::stations;
namespace analytics = domain::analytics;

namespace {

// The match is exact, with no trimming or case folding: "paid" is known, "Paid" ends as
// kPaymentUnknown.
orders::PaymentStatus PaymentOf(std::string_view word) {
  if (word == "open") return orders::kPaymentOpen;
  if (word == "received") return orders::kPaymentReceived;
  if (word == "billed") return orders::kPaymentBilled;
  if (word == "paid") return orders::kPaymentPaid;
  if (word == "unpaid") return orders::kPaymentUnpaid;
  if (word == "initiated") return orders::kPaymentInitiated;
  if (word == "cancelled") return orders::kPaymentCancelled;
  return orders::kPaymentUnknown;
}

orders::PrescriptionStatus PrescriptionOf(std::string_view word) {
  if (word == "open") return orders::kPrescriptionOpen;
  if (word == "received") return orders::kPrescriptionReceived;
  if (word == "ok") return orders::kPrescriptionOk;
  return orders::kPrescriptionUnknown;
}

// Returns a reference into the order, so the result must not outlive it. The shipping method wins
// as soon as it is not empty, even if it holds only spaces.
const std::string& DeliveryMethodOf(const Order& order) {
  return order.carrier.shipping_method.empty() ? order.delivery_type
                                               : order.carrier.shipping_method;
}

// The channel and carrier the analytics give an order that carries only its
// delivery type and carrier texts.
analytics::ChannelResult AnalyticsChannelOf(const Order& order) {
  analytics::Order probe;
  probe.delivery_type = order.delivery_type;
  probe.carrier_fields = order.carrier;
  return analytics::ChannelOf(probe);
}

// An absent value becomes 0 with known set to false, so a reader has to check known to tell it
// from a real price of 0.
void ValueOf(const Order& order, double& value, bool& known) {
  const auto [v, ok] = order.value.Get();
  value = ok ? v : 0;
  known = ok;
}

}  // namespace

errs::Result<orders::Order> OrderOf(const Order& order) {
  // The number is parsed first and ends the mapping on failure. OrdersByStatus and OfficeOrders
  // drop such a row, while OrderAdapter::Order hands the error to its caller.
  KV_ASSIGN_OR_RETURN(orders::OrderNumber number, orders::ParseOrderNumber(order.number));
  orders::Order out;
  out.number = std::move(number);
  out.shop_id = order.id;
  out.intake_fingerprint = IntakeFingerprint(order);
  out.status_pending = order.status_pending;
  out.status = orders::ClassifyStatus(order.status);
  out.payment = PaymentOf(order.payment);
  out.prescription = PrescriptionOf(order.prescription);
  // Taken from the delivery type alone; StationOrderOf asks the analytics, which also get the
  // carrier fields, so the two channels can differ for one order.
  out.channel = DeliveryChannelOf(order.delivery_type);
  out.delivery_method = DeliveryMethodOf(order);
  out.delivery_type = order.delivery_type;
  out.created_at = order.created_at;
  return out;
}

errs::Result<orders::OfficeRow> OfficeRowOf(const Order& order) {
  KV_ASSIGN_OR_RETURN(orders::Order base, OrderOf(order));
  orders::OfficeRow row;
  // Assigns only the inherited order part of the row; the office fields are filled in below.
  static_cast<orders::Order&>(row) = std::move(base);
  row.first_name = order.customer.first_name;
  row.last_name = order.customer.last_name;
  row.city = order.customer_city;
  ValueOf(order, row.value, row.value_known);
  row.delivery = OfficeDeliveryOf(order);
  row.payment_attribute = std::string(textfold::TrimSpace(order.payment_attribute));
  return row;
}

// Tries the carrier's shipping method first, then the machine delivery type, then the analytics
// channel. " Express " as method gives "express" at once; a method outside the list falls through
// to the later steps.
std::string OfficeDeliveryOf(const Order& order) {
  const std::string method = textfold::Upper(textfold::TrimSpace(order.carrier.shipping_method));
  for (std::string_view word :
       {"PICKUP", "EXPRESS", "MACHINE", "DELIVERY", "STANDARD", "EXPRESSPLUS"}) {
    if (method == word) return textfold::Lower(word);
  }
  // Must come before the analytics channel, whose switch has no machine case: the word would
  // otherwise be lost. The delivery type is not trimmed here.
  if (textfold::Upper(order.delivery_type) == "MACHINE") return "machine";
  const analytics::ChannelResult channel = AnalyticsChannelOf(order);
  switch (channel.channel) {
    case analytics::Channel::kPickup:
      return "pickup";
    case analytics::Channel::kShipping:
      // A shipped order with any carrier other than DHL Express counts as standard.
      return channel.carrier == analytics::Carrier::kDHLExpress ? "express" : "standard";
    case analytics::Channel::kUnknown:
      break;
  }
  return "unknown";
}

stations::Order StationOrderOf(const Order& order) {
  stations::Order out;
  out.status_pending = order.status_pending;
  out.intake_fingerprint = IntakeFingerprint(order);
  out.number = order.number;
  out.id = order.id;
  out.created_at = order.created_at;
  // A throwaway row, filled only to borrow FullName, so that a room and the office build a
  // customer's name by the same rule.
  orders::OfficeRow names;
  names.first_name = order.customer.first_name;
  names.last_name = order.customer.last_name;
  out.display_name = names.FullName();
  ValueOf(order, out.value, out.value_known);
  out.delivery_method = DeliveryMethodOf(order);
  out.delivery = OfficeDeliveryOf(order);
  out.payment_attribute = std::string(textfold::TrimSpace(order.payment_attribute));
  out.reservation = orders::ClassifyStatus(order.status);
  // A word that does not parse leaves the field at the default of stations::Order; the same holds
  // for the prescription below.
  if (auto payment = stations::ParsePaymentStatus(order.payment)) out.payment = *payment;
  if (auto prescription = stations::ParsePrescriptionStatus(order.prescription)) {
    out.prescription = *prescription;
  }
  const analytics::ChannelResult channel = AnalyticsChannelOf(order);
  switch (channel.channel) {
    case analytics::Channel::kPickup:
      out.channel = stations::Channel::kPickup;
      break;
    case analytics::Channel::kShipping:
      out.channel = stations::Channel::kShipping;
      break;
    case analytics::Channel::kUnknown:
      out.channel = stations::Channel::kUnknown;
      break;
  }
  // Set from the carrier alone, whatever channel was found.
  out.express = channel.carrier == analytics::Carrier::kDHLExpress;
  out.items.reserve(order.lines.size());
  for (const Line& line : order.lines) {
    // Every line becomes an item, in the order's sequence. An amount that GramsOf cannot read
    // becomes a default Grams instead of dropping the item.
    out.items.push_back({.name = line.name,
                         .pzn = line.pzn,
                         .product_id = "",
                         .product_key = line.slug,
                         .grams = GramsOf(line.amount).value_or(domain::inventory::Grams{})});
  }
  return out;
}

// The delivery type is upper-cased but not trimmed: " pickup " names no
// channel.
orders::Channel DeliveryChannelOf(std::string_view delivery_type) {
  const std::string upper = textfold::Upper(delivery_type);
  if (upper == "PICKUP" || upper == "MACHINE") return orders::kChannelPickup;
  if (upper == "EXPRESS" || upper == "DELIVERY" || upper == "STANDARD" || upper == "EXPRESSPLUS") {
    return orders::kChannelShipping;
  }
  return orders::kChannelUnknown;
}

bool IsNotFound(const errs::Error& err) {
  return err && (errs::Is(err, kErrOrderNotKnown) || errs::Is(err, orders::kErrNotFound));
}

// The error is built anew around the domain's sentinel, so the result no longer matches
// kErrOrderNotKnown. IsNotFound accepts both sentinels and so works before and after this step.
errs::Error NotFoundAsDomain(const errs::Error& err) {
  if (err && errs::Is(err, kErrOrderNotKnown)) return errs::Errorf("%w", orders::kErrNotFound);
  return err;
}

errs::Result<orders::Order> OrderAdapter::Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                                const orders::OrderNumber& number) {
  auto read = src_->Order(c, pharmacy, number.String());
  // Translated so that callers can test for the domain's not-found error without knowing the
  // shop's; SetStatus does the same.
  if (!read) return errs::Fail(NotFoundAsDomain(read.error()));
  return OrderOf(*read);
}

errs::Result<std::vector<orders::Order>> OrderAdapter::OrdersByStatus(const ctx::Context& c,
                                                                      const tenant::ID& pharmacy,
                                                                      orders::Status status,
                                                                      const orders::Query& query) {
  KV_ASSIGN_OR_RETURN(
      const std::vector<shop::Order> rows,
      src_->OrdersByStatus(c, pharmacy, status,
                           ListQuery{.updated_since = query.updated_since, .limit = query.limit}));
  std::vector<orders::Order> out;
  out.reserve(rows.size());
  for (const shop::Order& row : rows) {
    // A row with an unusable number is skipped without a trace, so the result can be shorter than
    // the query's limit although the source had more rows.
    if (auto mapped = OrderOf(row)) out.push_back(std::move(*mapped));
  }
  return out;
}

errs::Result<orders::StatusResult> OrderAdapter::SetStatus(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           const orders::OrderNumber& number,
                                                           orders::Status target,
                                                           const orders::WriteOptions& options) {
  const StatusWrite write = StatusWriteFor(target, options);
  auto outcome = src_->SetStatus(c, pharmacy, number.String(), write);
  if (!outcome) return errs::Fail(NotFoundAsDomain(outcome.error()));
  return StatusResultOf(*outcome, target);
}

orders::StatusResult StatusResultOf(const StatusOutcome& outcome, orders::Status target) {
  orders::StatusResult result;
  result.cache_pending = outcome.cache_pending;
  result.updated = outcome.updated;
  // The requested target, not a status read back, and set even when updated is false; changed
  // tells whether the write took effect.
  result.status = target;
  // A write only acknowledged (test mode, a withheld dashboard write)
  // changed nothing anywhere, whatever it answered.
  result.changed = outcome.updated && !outcome.simulated;
  result.via_dashboard = outcome.via_dashboard;
  result.simulated = outcome.simulated;
  return result;
}

errs::Result<orders::StatusResult> OrderAdapter::SetStatusFromOrder(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::Order& order,
    orders::Status target, const orders::WriteOptions& options) {
  // An id in the options takes precedence over that of the order. With no id on either side there
  // is nothing to add, and the write goes by number alone.
  if (!options.shop_id.empty() || order.shop_id.empty()) {
    return SetStatus(c, pharmacy, order.number, target, options);
  }
  // The options are const and belong to the caller, so the id goes into a copy.
  orders::WriteOptions with_id = options;
  with_id.shop_id = order.shop_id;
  return SetStatus(c, pharmacy, order.number, target, with_id);
}

errs::Result<void> OrderAdapter::InvalidateOrders(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) {
  if (invalidator_) return invalidator_->InvalidateOrders(c, pharmacy);
  return {};
}

// Reads the statuses one after another and keeps the first copy of each number. With statuses A
// and B and order 17 listed under both, the copy from A stays. One failed read fails the whole
// load, so callers never get a partial list.
errs::Result<std::vector<shop::Order>> RoomAdapter::Load(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const std::vector<orders::Status>& statuses) {
  std::vector<shop::Order> out;
  std::unordered_set<std::string> seen;
  for (orders::Status status : statuses) {
    KV_ASSIGN_OR_RETURN(std::vector<shop::Order> rows,
                        src_->OrdersByStatus(c, pharmacy, status, ListQuery{}));
    for (shop::Order& row : rows) {
      // The test for an empty number comes first, so such rows are dropped without entering the
      // set. insert copies the number, which must happen before the row is moved away below.
      if (row.number.empty() || !seen.insert(row.number).second) continue;
      out.push_back(std::move(row));
    }
  }
  return out;
}

errs::Result<std::vector<stations::Order>> RoomAdapter::RoomOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, stations::Room,
    const std::vector<orders::Status>& statuses) {
  KV_ASSIGN_OR_RETURN(const std::vector<shop::Order> rows, Load(c, pharmacy, statuses));
  std::vector<stations::Order> out;
  out.reserve(rows.size());
  // Nothing is dropped here: an order whose number does not parse still shows in a room, though
  // the office inbox leaves it out.
  for (const shop::Order& row : rows) out.push_back(StationOrderOf(row));
  return out;
}

errs::Result<std::vector<orders::OfficeRow>> RoomAdapter::OfficeOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
    const orders::OfficeFilter& filter) {
  // The statuses come from the office room's inbox list, not from the caller; the filter is
  // applied only at the end, to the mapped rows.
  KV_ASSIGN_OR_RETURN(const std::vector<shop::Order> rows,
                      Load(c, pharmacy, stations::InboxStatuses(stations::Room::kOffice)));
  std::vector<orders::OfficeRow> open;
  open.reserve(rows.size());
  for (const shop::Order& row : rows) {
    auto office = OfficeRowOf(row);
    if (!office) continue;
    // The inbox shows open orders only, whatever the source listed.
    if (!office->status.IsKnown() || office->status == orders::kStatusComplete ||
        office->status == orders::kStatusCanceled) {
      continue;
    }
    open.push_back(std::move(*office));
  }
  return orders::FilterOffice(open, now, filter);
}

}  // namespace kalvento::integrations::shop
