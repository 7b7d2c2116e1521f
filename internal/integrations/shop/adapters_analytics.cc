/*
 * Feeds shop orders to the analytics, either as the newest held snapshots or as the orders of a
 * time range. Both paths end in AnalyticsOrderOf, which copies the shop's words and leaves their
 * reading to the analytics. Snapshots are deduplicated, sorted and cut to a limit; range rows keep
 * the source's order and may first get their lines from the local order details. ContinueRange and
 * AcknowledgeRange pass through to optional parts and do nothing when those are absent.
 */
#include "internal/integrations/shop/adapters_analytics.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "internal/domain/inventory/identity.h"
#include "internal/integrations/shop/history.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace analytics = domain::analytics;

namespace {

std::vector<analytics::Order> AnalyticsOrdersOf(const std::vector<Order>& rows) {
  std::vector<analytics::Order> out;
  out.reserve(rows.size());
  for (const Order& row : rows) out.push_back(AnalyticsOrderOf(row));
  return out;
}

}  // namespace

analytics::Order AnalyticsOrderOf(const Order& order) {
  analytics::Order out;
  out.number = order.number;
  out.created_at = order.created_at;
  out.delivery_type = order.delivery_type;
  out.carrier_fields = order.carrier;
  // The raw status and payment words go over unclassified, unlike in the domain mapping.
  out.reservation_status = order.status;
  out.payment_status = order.payment;
  out.items.reserve(order.lines.size());
  for (const Line& line : order.lines) {
    analytics::Item item;
    item.name = line.name;
    // The key counts even when the key function reports no success.
    item.key = domain::inventory::ProductKey(line.pzn, "", line.slug, line.name).key;
    item.pzn = line.pzn;
    item.slug = line.slug;
    item.amount = line.amount;
    item.price_per_gram = line.price_per_gram;
    out.items.push_back(std::move(item));
  }
  return out;
}

// Returns the row with the lines of the locally held order. A row with a blank number cannot be
// looked up and comes back as it is.
errs::Result<Order> RangeOrderWithLines(const ctx::Context& c, const tenant::ID& pharmacy,
                                        LocalOrderDetails& details, Order row) {
  if (textfold::TrimSpace(row.number).empty()) return row;
  auto detail = details.LocalOrder(c, pharmacy, row.number);
  if (!detail) {
    const auto fault = apperr::From(detail.error());
    // Only a cold snapshot is tolerated, and the row then keeps its own lines; any other lookup
    // error is passed on.
    if (fault && fault->code() == apperr::Code("data.snapshot_cold")) return row;
    return errs::Fail(detail.error());
  }
  // The same number is not enough: a detail that does not match the row is an error, so lines of
  // another order are never mixed in.
  if (!SameHistoryOrder(*detail, row)) return errs::Fail(apperr::New("order.source_mismatch"));
  // An empty detail does not wipe out lines the row already has.
  if (!detail->lines.empty()) row.lines = detail->lines;
  return row;
}

errs::Result<std::vector<analytics::Order>> SnapshotAdapter::RecentOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, std::int64_t limit) const {
  // Checked before the source, so a limit of 0 or less gives an empty success even without one.
  if (limit <= 0) return std::vector<analytics::Order>{};
  if (!src_) return errs::Fail(apperr::New("partner.unreachable"));
  KV_ASSIGN_OR_RETURN(std::vector<Order> held, src_->OrderSnapshots(c, pharmacy));
  std::vector<Order> newest;
  std::unordered_set<std::string> seen;
  for (Order& order : held) {
    // Runs before sorting, so among copies of a number the one the source lists first stays, not
    // the newest.
    if (order.number.empty() || !seen.insert(order.number).second) continue;
    newest.push_back(std::move(order));
  }
  // Dated orders come first, newest to oldest, and undated ones last: undated, May 1, May 3
  // becomes May 3, May 1, undated. Two undated orders compare false both ways, as a strict
  // ordering requires, and the stable sort keeps their sequence.
  std::stable_sort(newest.begin(), newest.end(), [](const Order& a, const Order& b) {
    const bool a_dated = !clock::IsZero(a.created_at);
    const bool b_dated = !clock::IsZero(b.created_at);
    if (a_dated != b_dated) return a_dated;
    return a_dated && a.created_at > b.created_at;
  });
  // The limit is above 0 here, so the casts to unsigned cannot turn a negative into a huge number.
  if (newest.size() > static_cast<std::uint64_t>(limit)) {
    newest.resize(static_cast<std::size_t>(limit));
  }
  return AnalyticsOrdersOf(newest);
}

errs::Result<std::vector<analytics::Order>> RangeAdapter::OrdersInRange(const ctx::Context& c,
                                                                        const tenant::ID& pharmacy,
                                                                        clock::Instant from,
                                                                        clock::Instant to) {
  KV_ASSIGN_OR_RETURN(std::vector<Order> rows, parts_.source->OrdersInRange(c, pharmacy, from, to));
  if (parts_.details) {
    for (Order& row : rows) {
      // The row is moved in and assigned back. The first error ends the whole range, so no partly
      // completed list is returned.
      KV_ASSIGN_OR_RETURN(row, RangeOrderWithLines(c, pharmacy, *parts_.details, std::move(row)));
    }
  }
  return AnalyticsOrdersOf(rows);
}

analytics::RangeBatch RangeAdapter::ContinueRange(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) {
  if (!parts_.continuation) return {};
  RangeRows rows = parts_.continuation->ContinueRange(c, pharmacy);
  // Orders and error travel together, so a batch can carry rows even when its error is set.
  return {.orders = AnalyticsOrdersOf(rows.orders), .err = std::move(rows.err)};
}

errs::Result<void> RangeAdapter::AcknowledgeRange(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) {
  if (!parts_.acknowledgement) return {};
  return parts_.acknowledgement->AcknowledgeRange(c, pharmacy);
}

std::unique_ptr<RangeAdapter> NewRangeAdapter(RangeParts parts) {
  return std::make_unique<RangeAdapter>(std::move(parts));
}

}  // namespace kalvento::integrations::shop
