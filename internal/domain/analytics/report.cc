/*
 * Turns shop orders into the analytics report. BuildReport hands the orders and a Catalog to
 * AggregateOrders, which classifies each order by status, channel and payment, then sums its lines
 * and looks up their purchase prices. Counts cover all orders, whereas money and grams come only
 * from lines with figures, and margin only from those whose purchase price is known. The sums stay
 * unrounded in local variables until the loop is done. The catalogue has to be built with
 * NewCatalog beforehand, since that is where conflicting prices are dropped.
 */
#include "internal/domain/analytics/report.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::analytics {
namespace {

// The position is the enum value minus one, so the order must follow ReservationStatus, with the
// name of kUnknown last. String and StatusOf both rely on this.
constexpr std::array<std::string_view, 13> kStatusNames = {"new",
                                                           "confirmed",
                                                           "inprocess",
                                                           "manufactured",
                                                           "pickupready",
                                                           "delivered",
                                                           "complete",
                                                           "canceled",
                                                           "onhold_feedback",
                                                           "onhold_doc_feedback",
                                                           "onhold_missing_goods",
                                                           "onhold_other",
                                                           "unbekannt"};

}  // namespace

std::string CarrierFields::Raw() const {
  // The order of this list is the precedence: a filled shipping_method hides all the other fields.
  for (const std::string* f :
       {&shipping_method, &shipment_type, &carrier, &delivery_service, &shipping_kind}) {
    const std::string_view t = textfold::TrimSpace(*f);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::string_view String(ReservationStatus s) {
  const auto v = static_cast<std::size_t>(s);
  if (v < 1 || v > kStatusNames.size()) return "";
  return kStatusNames[v - 1];
}

bool IsFulfilled(ReservationStatus s) {
  return s == ReservationStatus::kDelivered || s == ReservationStatus::kComplete;
}

ReservationStatus StatusOf(std::string_view name) {
  // Stops before the last entry; "unbekannt" reaches kUnknown through the return below, like any
  // unlisted name.
  for (std::size_t i = 0; i + 1 < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == name) return static_cast<ReservationStatus>(i + 1);
  }
  return ReservationStatus::kUnknown;
}

std::string_view String(Mode m) {
  switch (m) {
    case Mode::kInterim:
      return "interim";
    case Mode::kPartnerAPI:
      return "partner-api";
    case Mode::kDemo:
      // Leaves the switch to share the return with values outside the enum, such as 0.
      break;
  }
  return "demo";
}

PaymentBucket PaymentBucketOf(std::string_view payment_status) {
  // Exact comparison: "Paid" or "paid " lands in kOther.
  if (payment_status == "paid") return PaymentBucket::kPaid;
  if (payment_status == "open") return PaymentBucket::kOpen;
  return PaymentBucket::kOther;
}

ChannelResult ChannelOf(const Order& order) {
  // Upper-cased but not trimmed: a delivery type with blanks around it is
  // not one the shop sends.
  const std::string type = textfold::Upper(order.delivery_type);
  if (type == "PICKUP" || type == "MACHINE") return ChannelResult{.channel = Channel::kPickup};
  if (type != "EXPRESS" && type != "DELIVERY" && type != "STANDARD" && type != "EXPRESSPLUS") {
    return ChannelResult{.channel = Channel::kUnknown};
  }
  // Shipping starts out as kOther and stays there when the carrier text is blank or matches
  // nothing. The delivery type is not consulted for the carrier, so type EXPRESS alone does not
  // give kDHLExpress.
  ChannelResult out{.channel = Channel::kShipping, .carrier = Carrier::kOther};
  out.carrier_text = order.carrier_fields.Raw();
  if (out.carrier_text.empty()) return out;
  const std::string lower = textfold::Lower(out.carrier_text);
  // Must come before the test for "dhl", because "DHL Express" contains both words. "standard"
  // counts only as the entire text.
  if (lower.find("express") != std::string::npos) {
    out.carrier = Carrier::kDHLExpress;
  } else if (lower.find("dhl") != std::string::npos || lower == "standard") {
    out.carrier = Carrier::kDHL;
  }
  return out;
}

Catalog NewCatalog(const std::vector<CatalogEntry>& entries) {
  Catalog c;
  // Remembers the tokens already dropped. Without it a third entry would find the token missing
  // from the map and add it again: prices 4, 5, 4 would end up as 4 instead of unknown.
  std::unordered_set<std::string> conflicting;
  for (const CatalogEntry& e : entries) {
    // An entry without a price neither adds a token nor conflicts with one.
    if (!e.purchase_price.IsSet()) continue;
    // Keys, PZNs and slugs share one map, so the slug of one entry can conflict with the key of
    // another. Equal tokens within one entry do no harm, as they carry the same price.
    for (const std::string* token : {&e.key, &e.pzn, &e.slug}) {
      if (token->empty() || conflicting.contains(*token)) continue;
      auto it = c.by_token_.find(*token);
      if (it == c.by_token_.end()) {
        c.by_token_.emplace(*token, e.purchase_price);
      } else if (it->second != e.purchase_price) {
        c.by_token_.erase(it);
        conflicting.insert(*token);
      }
    }
  }
  return c;
}

Num Catalog::PurchasePrice(const Item& item) const {
  for (const std::string* token : {&item.key, &item.pzn, &item.slug}) {
    if (token->empty()) continue;
    auto it = by_token_.find(*token);
    // A token missing from the map, also one dropped for a conflict, does not end the search; the
    // next token of the item may still give a price.
    if (it != by_token_.end()) return it->second;
  }
  return {};
}

Aggregate AggregateOrders(const std::vector<Order>& orders, const Catalog& catalog) {
  Aggregate a;
  std::map<ReservationStatus, std::int64_t> by_status;
  double grams = 0;
  double revenue = 0;
  // Indexed by PaymentBucket minus one: paid, open, other.
  double bucket_revenue[3] = {0, 0, 0};
  double margin = 0;
  double basis = 0;
  bool margin_seen = false;
  std::int64_t with_figures = 0;

  for (const Order& order : orders) {
    ++a.orders;
    const ReservationStatus status = StatusOf(order.reservation_status);
    ++by_status[status];
    // An empty status is counted under kUnknown but not as unrecognised. The literal "unbekannt"
    // is counted as both.
    if (status == ReservationStatus::kUnknown && !order.reservation_status.empty()) {
      ++a.unrecognised_status_orders;
    }
    const ChannelResult ch = ChannelOf(order);
    switch (ch.channel) {
      case Channel::kPickup:
        ++a.channel.pickup;
        break;
      case Channel::kShipping:
        ++a.channel.shipping;
        if (ch.carrier == Carrier::kDHL) {
          ++a.channel.dhl;
        } else if (ch.carrier == Carrier::kDHLExpress) {
          ++a.channel.dhl_express;
        } else {
          // Takes every remaining carrier, so the three carrier counters add up to shipping.
          ++a.channel.other_carrier;
        }
        break;
      case Channel::kUnknown:
        ++a.channel.unknown;
        break;
    }
    const PaymentBucket bucket = PaymentBucketOf(order.payment_status);
    switch (bucket) {
      case PaymentBucket::kPaid:
        ++a.payment.paid_orders;
        break;
      case PaymentBucket::kOpen:
        ++a.payment.open_orders;
        break;
      case PaymentBucket::kOther:
        ++a.payment.other_orders;
        break;
    }
    if (order.items.empty()) {
      ++a.orders_without_items;
      // The order already counts for status, channel and payment; it only adds nothing to the sums
      // and averages.
      continue;
    }
    double order_revenue = 0;
    bool order_has_figures = false;
    for (const Item& item : order.items) {
      // One missing figure drops the line, not the order; its other lines still count.
      if (!item.HasFigures()) {
        ++a.items_without_figures;
        continue;
      }
      ++a.items;
      order_has_figures = true;
      const double amount = item.amount.Value();
      const double price = item.price_per_gram.Value();
      grams += amount;
      const double line_revenue = amount * price;
      order_revenue += line_revenue;
      const Num purchase = catalog.PurchasePrice(item);
      if (purchase.IsSet()) {
        // basis is the revenue of just the lines in margin, so lines without a purchase price do
        // not dilute the percentage. For 10 g sold at 8 and bought at 6, basis grows by 80 and
        // margin by 20, which is 25 percent.
        basis += line_revenue;
        margin += (price - purchase.Value()) * amount;
        margin_seen = true;
      }
    }
    bucket_revenue[static_cast<int>(bucket) - 1] += order_revenue;
    revenue += order_revenue;
    if (order_has_figures) ++with_figures;
  }

  a.grams = RoundHalfUp(2, grams);
  a.revenue.total = RoundHalfUp(2, revenue);
  // Set as soon as any order or line could not contribute, so the total is not taken for complete.
  a.revenue.partial = a.orders_without_items >= 1 || a.items_without_figures > 0;
  // Rounding the pots one by one could leave their sum a cent off; SplitPots shifts the difference
  // into the largest.
  std::tie(a.payment.paid_revenue, a.payment.open_revenue, a.payment.other_revenue) =
      SplitPots(bucket_revenue[0], bucket_revenue[1], bucket_revenue[2]);
  a.margin.total = RoundHalfUp(2, margin);
  a.margin.basis = RoundHalfUp(2, basis);
  // Computed from the unrounded sums. The test for a zero basis prevents a division by zero when
  // the priced lines were sold at 0; the percentage then stays unset.
  if (margin_seen && basis != 0) a.margin.avg_pct = Num::Of(RoundHalfUp(2, margin / basis * 100));

  for (const auto& [status, count] : by_status) {
    a.by_status.push_back(StatusCount{.status = status, .orders = count});
  }
  // Most frequent status first, ties by name. Each status occurs once and the names differ, so the
  // order is the same on every run.
  std::sort(a.by_status.begin(), a.by_status.end(), [](const StatusCount& x, const StatusCount& y) {
    if (x.orders != y.orders) return x.orders > y.orders;
    return String(x.status) < String(y.status);
  });

  a.averages.basis = with_figures;
  if (a.orders > 0) {
    // The share of orders the averages rest on: 3 of 4 orders with figures give 75.
    a.averages.coverage_pct =
        RoundHalfUp(2, static_cast<double>(with_figures) / static_cast<double>(a.orders) * 100);
  }
  // The averages divide by the orders with figures, not by all orders. Without any such order they
  // stay 0.
  if (with_figures > 0) {
    const auto n = static_cast<double>(with_figures);
    a.averages.revenue_per_order = RoundHalfUp(2, revenue / n);
    a.averages.grams_per_order = RoundHalfUp(2, grams / n);
    a.averages.items_per_order = RoundHalfUp(2, static_cast<double>(a.items) / n);
  }
  return a;
}

Report BuildReport(const std::vector<Order>& orders, const Catalog& catalog, Mode mode,
                   clock::Instant generated_at) {
  // Only 0 is replaced. Another value outside the enum is kept in the report, though String names
  // it "demo" as well.
  if (static_cast<int>(mode) == 0) mode = Mode::kDemo;
  return Report{
      .aggregate = AggregateOrders(orders, catalog), .mode = mode, .generated_at = generated_at};
}

}  // namespace kalvento::domain::analytics
