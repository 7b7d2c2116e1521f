/*
 * Finds orders and turns them into the forms that search, batch production, weighing and shipping
 * work with. A targeted lookup asks a source for a page filtered by number, and SelectTargeted
 * accepts it only if its rows prove to be one single order. The adapters come in two kinds: some
 * read from an order source, others from a local one that may be missing, which gives
 * data.snapshot_cold. Both kinds pass their result, errors included, to shared converters, so a
 * missing order is reported the same way whichever source was asked.
 */
#include "internal/integrations/shop/lookup.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "internal/domain/batchproduction/error.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/domain/orders/order_error.h"
#include "internal/domain/shipping/model.h"
#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/values.h"
#include "internal/integrations/shop/adapters.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;
namespace batchproduction = domain::batchproduction;
namespace inventory = domain::inventory;
namespace weighing = domain::weighing;

namespace {

// The customer's first and last name, else the name the platform gave.
std::string LookupNameOf(const Order& order) {
  std::string name = order.customer.Name();
  if (name.empty()) name = std::string(textfold::TrimSpace(order.customer_name));
  return name;
}

// Takes the whole read result, not just the order, so that both batch production adapters share
// one translation of a missing order. Other errors pass through unchanged.
errs::Result<batchproduction::SourceOrder> BatchProductionOrderOf(errs::Result<Order> read) {
  if (!read) {
    if (IsNotFound(read.error())) return errs::Fail(batchproduction::kErrOrderNotFound);
    return errs::Fail(read.error());
  }
  batchproduction::SourceOrder out;
  out.number = read->number;
  out.status = orders::ClassifyStatus(read->status);
  out.customer = {.first_name = read->customer.first_name, .last_name = read->customer.last_name};
  out.items.reserve(read->lines.size());
  for (const Line& line : read->lines) {
    // An amount that GramsOf cannot give becomes a default Grams value, and nothing in the item
    // marks it as missing. Weighing differs here: it records whether a target was stated.
    out.items.push_back(
        {.name = line.name,
         .pzn = line.pzn,
         .product_id = "",
         .product_key = line.slug,
         .grams = GramsOf(line.amount).value_or(domain::inventory::Grams{}).value()});
  }
  return out;
}

// The order read for weighing, refused when the source answered another
// number than the one asked for, and checked when a check is set.
errs::Result<weighing::Order> WeighingOrderOf(const ctx::Context& c, const tenant::ID& pharmacy,
                                              const weighing::OrderNumber& number,
                                              const OrderCheck& check, errs::Result<Order> read) {
  if (!read) {
    if (IsNotFound(read.error())) return errs::Fail(weighing::kErrOrderUnknown);
    return errs::Fail(read.error());
  }
  KV_ASSIGN_OR_RETURN(const orders::Order domain_order, OrderOf(*read));
  // An answer for another order must not reach the scales, so the numbers are compared as text and
  // the error carries the number that was asked for.
  if (domain_order.number.String() != number.String()) {
    orders::OrderError mismatch("order.source_mismatch");
    mismatch.value = number.String();
    return errs::Fail(orders::Raise(std::move(mismatch)));
  }
  // Runs after the comparison, so a check sees only the order that was really asked for. Its error
  // ends the read before any item is built.
  if (check) KV_TRY(check(c, pharmacy, domain_order));
  weighing::Order out;
  out.number = number;
  out.customer = {.first_name = read->customer.first_name, .last_name = read->customer.last_name};
  out.items.reserve(read->lines.size());
  for (const Line& line : read->lines) {
    weighing::Item item;
    item.name = line.name;
    item.thc = line.thc;
    item.cbd = line.cbd;
    item.pzn = line.pzn;
    // Every kind is listed and there is no default, so a kind added to the inventory leaves
    // item.kind at its initial value until it gets a case here.
    switch (line.kind) {
      case domain::inventory::Kind::kFlower:
        item.kind = weighing::Kind::kFlower;
        break;
      case domain::inventory::Kind::kExtract:
        item.kind = weighing::Kind::kExtract;
        break;
      case domain::inventory::Kind::kUndeclared:
        item.kind = weighing::Kind::kUnknown;
        break;
    }
    // A target is set when the amount is known and MassIn accepts it as a mass. Otherwise
    // target_stated is not set here and the item is still listed, so users of the item must look
    // at that flag before using target.
    if (const auto [grams, known] = line.amount.Get(); known) {
      if (auto mass = weighing::MassIn(weighing::Unit::kGram, grams)) {
        item.target = *mass;
        item.target_stated = true;
      }
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

}  // namespace

// Searches the orders held locally by number or customer name, as a case-insensitive substring
// match. Exact number matches come first, and the list is cut to kMaxLookupRows.
errs::Result<orders::LookupResult> LocalOrderLookup::LookupOrders(const ctx::Context& c,
                                                                  const tenant::ID& pharmacy,
                                                                  std::string_view query) {
  KV_TRY(pharmacy.Validate());
  const std::string needle = textfold::Lower(textfold::TrimSpace(query));
  // A blank query would match every order, since an empty text is found in any other. It gives an
  // empty result instead, even when no source is set.
  if (needle.empty()) return orders::LookupResult{};
  if (!src_) return errs::Fail(apperr::New("data.snapshot_cold"));
  KV_ASSIGN_OR_RETURN(const std::vector<Order> held, src_->OrderSnapshots(c, pharmacy));

  std::vector<orders::LookupRow> rows;
  std::unordered_set<std::string> seen;
  for (const Order& order : held) {
    // Looked at for each order, so a cancelled request stops a long scan with an error and does
    // not return a partial list.
    if (errs::Error done = c.Err()) return errs::Fail(std::move(done));
    // Orders whose number does not parse are left out, and a number already listed is not listed
    // again.
    if (!orders::ParseOrderNumber(order.number) || seen.contains(order.number)) continue;
    const std::string name = LookupNameOf(order);
    if (textfold::Lower(order.number).find(needle) == std::string::npos &&
        textfold::Lower(name).find(needle) == std::string::npos) {
      continue;
    }
    // Marked only after a match. If the first of two orders with the same number does not match by
    // name, the second still can.
    seen.insert(order.number);
    rows.push_back({.order_number = order.number,
                    .name = name,
                    .reservation_status = order.status,
                    .channel = std::string(DeliveryChannelOf(order.delivery_type).WireString())});
  }
  const auto exact = [&](const orders::LookupRow& row) {
    return textfold::Lower(row.order_number) == needle;
  };
  // For the query "a-10" the numbers A-100, A-10 and B-A-10 come out as A-10, A-100, B-A-10. The
  // order within a group is that of text, so A-100 stands before A-20.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const orders::LookupRow& a, const orders::LookupRow& b) {
                     const bool ea = exact(a);
                     const bool eb = exact(b);
                     if (ea != eb) return ea;
                     return a.order_number < b.order_number;
                   });
  orders::LookupResult out;
  // The flag has to be taken before the cut, and the cut has to follow the sort: otherwise an
  // exact match late in the snapshot could be lost.
  out.truncated = rows.size() > kMaxLookupRows;
  if (out.truncated) rows.resize(kMaxLookupRows);
  out.orders = std::move(rows);
  return out;
}

// Refuses an unusable tenant or an empty number before the source is asked, then leaves the
// judgement of the page to SelectTargeted.
errs::Result<Order> LookupOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                TargetedSource& src, const orders::OrderNumber& number) {
  if (pharmacy.String().empty() || !pharmacy.Validate()) {
    return errs::Fail(apperr::New("tenant.unknown"));
  }
  if (number.IsZero()) return errs::Fail(apperr::New("validation.required"));
  KV_ASSIGN_OR_RETURN(const FilteredPage page, src.OrderPage(c, pharmacy, number));
  return SelectTargeted(page.rows, page.has_more, number.String());
}

// Decides whether a filtered page stands for exactly one order. The checks run from a filter that
// did not hold, through too many rows, to no row at all, and the first that applies names the
// error.
errs::Result<Order> SelectTargeted(const std::vector<Order>& rows, bool more,
                                   std::string_view number) {
  const auto unfiltered = [] {
    return errs::Fail(apperr::New("order.source_mismatch").Wrap(kErrFilterAmbiguous));
  };
  const auto ambiguous = [] {
    return errs::Fail(apperr::New("order.ambiguous").Wrap(kErrNumberAmbiguous));
  };
  // A page larger than the one asked for, or a row with another number, shows that the source did
  // not apply the filter, so nothing in the page is used.
  if (rows.size() > kTargetedPageSize) return unfiltered();
  for (const Order& row : rows) {
    if (row.number != number) return unfiltered();
  }
  // Further rows could carry another id, so even matching rows prove nothing yet. This stands
  // before the empty check: an empty page that announces more is ambiguous, not unknown.
  if (more) return ambiguous();
  if (rows.empty()) return errs::Fail(kErrOrderNotKnown);
  const std::string& id = rows.front().id;
  for (const Order& row : rows) {
    // Rows are one order only when they carry the same id.
    if (id.empty() || row.id != id) return ambiguous();
  }
  return rows.front();
}

// The one read behind Invoice, ShippingLabel, Details and StatusChange. It refuses an empty number
// before the source is asked.
errs::Result<Order> AuthoritativeReader::Read(const ctx::Context& c, const tenant::ID& pharmacy,
                                              std::string_view number) const {
  if (number.empty()) return errs::Fail(apperr::New("validation.required"));
  return src_.Order(c, pharmacy, number);
}

errs::Result<Order> AuthoritativeReader::Invoice(const ctx::Context& c, const tenant::ID& pharmacy,
                                                 std::string_view number) const {
  return Read(c, pharmacy, number);
}

errs::Result<Order> AuthoritativeReader::ShippingLabel(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       std::string_view number) const {
  return Read(c, pharmacy, number);
}

errs::Result<Order> AuthoritativeReader::Details(const ctx::Context& c, const tenant::ID& pharmacy,
                                                 std::string_view number) const {
  return Read(c, pharmacy, number);
}

errs::Result<Order> AuthoritativeReader::StatusChange(const ctx::Context& c,
                                                      const tenant::ID& pharmacy,
                                                      std::string_view number,
                                                      std::string_view id) const {
  KV_ASSIGN_OR_RETURN(Order order, Read(c, pharmacy, number));
  // The caller's id fills a gap and does not replace an id that the read supplied. It is not
  // compared with that id either.
  if (order.id.empty()) order.id = std::string(id);
  return order;
}

errs::Result<batchproduction::SourceOrder> BatchProductionAdapter::Order(const ctx::Context& c,
                                                                         const tenant::ID& pharmacy,
                                                                         std::string_view number) {
  // A malformed number cannot belong to any order, so it is reported as not found without a read.
  // The parsed form is what goes to the source.
  auto parsed = orders::ParseOrderNumber(number);
  if (!parsed) return errs::Fail(batchproduction::kErrOrderNotFound);
  return BatchProductionOrderOf(reader_.Details(c, pharmacy, parsed->String()));
}

errs::Result<batchproduction::SourceOrder> LocalBatchProductionAdapter::Order(
    const ctx::Context& c, const tenant::ID& pharmacy, std::string_view number) {
  auto parsed = orders::ParseOrderNumber(number);
  if (!parsed) return errs::Fail(batchproduction::kErrOrderNotFound);
  // Comes after the parse, so a malformed number is reported as not found even when there is no
  // local source.
  if (!src_) return errs::Fail(apperr::New("data.snapshot_cold"));
  return BatchProductionOrderOf(src_->LocalOrder(c, pharmacy, parsed->String()));
}

// Shares WeighingOrderOf with the local variant, so the comparison of numbers and the optional
// check apply to both sources.
errs::Result<weighing::Order> WeighingAdapter::Order(const ctx::Context& c,
                                                     const tenant::ID& pharmacy,
                                                     const weighing::OrderNumber& number) const {
  return WeighingOrderOf(c, pharmacy, number, check_, src_.Order(c, pharmacy, number.String()));
}

errs::Result<weighing::Order> LocalWeighingAdapter::Order(
    const ctx::Context& c, const tenant::ID& pharmacy, const weighing::OrderNumber& number) const {
  if (!src_) return errs::Fail(apperr::New("data.snapshot_cold"));
  return WeighingOrderOf(c, pharmacy, number, check_,
                         src_->LocalOrder(c, pharmacy, number.String()));
}

errs::Result<domain::shipping::Shipment> ShipmentAdapter::Shipment(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy,
                                                                   std::string_view order) {
  // Going through ShippingLabel brings the reader's refusal of an empty order number with it.
  KV_ASSIGN_OR_RETURN(const shop::Order read, reader_.ShippingLabel(c, pharmacy, order));
  return AuthoritativeShipmentOf(read);
}

// Carrier and address come from the order; the weight is the constant kShipmentWeightGrams,
// whatever the lines say. The result is marked authoritative without any check, so callers must
// pass an order they have just read from its source.
domain::shipping::Shipment AuthoritativeShipmentOf(const shop::Order& order) {
  domain::shipping::Shipment out;
  out.carrier = domain::shipping::CarrierOf(order.carrier.Raw());
  out.address = order.delivery;
  out.weight_grams = kShipmentWeightGrams;
  out.authoritative = true;
  return out;
}

}  // namespace kalvento::integrations::shop
