/*
 * Reads a pharmacy's office live from the partner and turns it into office rows. For each wanted
 * status a filtered listing says which orders there are, batch reads then fetch them in full, and
 * a disagreement between the two fails the whole read. One budget spans all requests of a read. A
 * read of the full office can also leave its records in a marker carried by the context, from
 * which an office refresh publishes them.
 */
#include "internal/integrations/shop/office.h"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/integrations/shop/adapters.h"
#include "internal/integrations/shop/filtered.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_office.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

// Canceled stays in this list; ReadPartnerOffice skips it on its own.
std::vector<orders::Status> OfficeStatuses() {
  std::vector<orders::Status> out;
  for (orders::Status status : orders::AllStatuses()) {
    if (status != orders::kStatusComplete) out.push_back(status);
  }
  return out;
}

OrderRefreshBudget NewOfficeRefreshBudget(WaitFunc pace, clock::NowFunc clock,
                                          shoprate::Ledger* rate) {
  // Copied before the clock is moved into the budget, because the deadline below still has to be
  // computed from it.
  const clock::NowFunc now = clock;
  OrderRefreshBudget budget(std::move(pace), std::move(clock), rate);
  budget.set_max_requests(kOfficeMaxRequests);
  // An absolute time: a read begun at 09:00:00 has until 09:05:00, whatever the number of
  // statuses.
  budget.set_deadline(now() + kOfficeDeadline);
  return budget;
}

// Row i belongs to record i. The complete publication compares the two by position and relies on
// this.
errs::Result<std::vector<orders::OfficeRow>> OfficeRowsOf(const std::vector<Order>& records) {
  std::vector<orders::OfficeRow> rows;
  rows.reserve(records.size());
  for (const Order& record : records) {
    KV_ASSIGN_OR_RETURN(orders::OfficeRow row, OfficeRowOf(record));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A known status reads that one alone, an unset one reads the whole office. Asking for complete or
// canceled gives an empty list without a request, because the loop skips both. A failure at any
// status discards what was read before it.
errs::Result<std::vector<shop::Order>> PartnerClient::ReadPartnerOffice(
    const ctx::Context& c, const tenant::ID& pharmacy, orders::Status status) const {
  KV_TRY(RequireTenant(owner_, pharmacy));
  const std::vector<orders::Status> statuses =
      status.IsKnown() ? std::vector<orders::Status>{status} : OfficeStatuses();
  // Made once, outside the loop: a budget per status would give each of them the full request cap
  // and deadline.
  OrderRefreshBudget budget = NewOfficeRefreshBudget(pace_, refresh_clock_, &rate_);
  std::vector<shop::Order> out;
  std::set<std::string, std::less<>> seen;
  for (orders::Status read : statuses) {
    if (read == orders::kStatusComplete || read == orders::kStatusCanceled) continue;
    PartnerOrderFilter filter{.reservation_status = std::string(read.String())};
    KV_ASSIGN_OR_RETURN(const std::vector<shop::Order> listed, FilteredOrders(c, budget, filter));
    KV_ASSIGN_OR_RETURN(std::vector<shop::Order> records,
                        DetailsForListedOrders(c, pharmacy, listed, budget));
    for (shop::Order& record : records) {
      // An order listed under two statuses changed while the office was
      // read: neither listing can be trusted.
      if (!seen.insert(record.number).second) {
        return errs::Fail(apperr::New("order.source_mismatch"));
      }
      out.push_back(std::move(record));
    }
  }
  return out;
}

// Reads the listed orders in slices of at most kMaxBatchOrders. Were the limit 50, 120 orders
// would go as 0 to 50, 50 to 100 and 100 to 120. An empty listing sends nothing.
errs::Result<std::vector<shop::Order>> PartnerClient::DetailsForListedOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, const std::vector<shop::Order>& listed,
    OrderRefreshBudget& budget) const {
  std::vector<shop::Order> out;
  out.reserve(listed.size());
  for (std::size_t first = 0; first < listed.size(); first += kMaxBatchOrders) {
    const std::size_t end = std::min(listed.size(), first + kMaxBatchOrders);
    // Asked before each batch, so the budget can refuse it before it is sent.
    KV_TRY(budget.BeforeRequest(c));
    std::vector<std::string> numbers;
    numbers.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) numbers.push_back(listed[i].number);
    KV_ASSIGN_OR_RETURN(std::vector<BatchOrder> batch, OrderBatch(c, pharmacy, numbers));
    // The loop below indexes the batch by i - first, so the sizes must agree before it runs.
    if (batch.size() != numbers.size()) return errs::Fail(apperr::New("order.source_mismatch"));
    for (std::size_t i = first; i < end; ++i) {
      std::optional<shop::Order>& record = batch[i - first].order;
      const shop::Order& row = listed[i];
      // An order that changed between its listing and its batch read shows up here. Returning it
      // would mix two moments of the same office.
      if (!record || record->pharmacy_id != row.pharmacy_id || record->status != row.status ||
          record->payment != row.payment || record->prescription != row.prescription ||
          record->created_at != row.created_at) {
        return errs::Fail(apperr::New("order.source_mismatch"));
      }
      // The order caches compare this time to decide which copy's detail fields are the newer
      // ones.
      record->lines_read_at = now_();
      out.push_back(std::move(*record));
    }
  }
  return out;
}

// The status narrows what is asked of the partner; the whole filter is then applied to the rows.
errs::Result<std::vector<orders::OfficeRow>> PartnerOffice::OfficeOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
    const orders::OfficeFilter& filter) {
  KV_ASSIGN_OR_RETURN(const std::vector<shop::Order> records,
                      client_.ReadPartnerOffice(c, pharmacy, filter.status));
  KV_ASSIGN_OR_RETURN(std::vector<orders::OfficeRow> rows, OfficeRowsOf(records));
  // The row's own status decides here, not the one the partner was asked for.
  std::erase_if(rows, [](const orders::OfficeRow& row) {
    return !row.status.IsKnown() || row.status == orders::kStatusComplete ||
           row.status == orders::kStatusCanceled;
  });
  return orders::FilterOffice(rows, now, filter);
}

errs::Result<std::vector<orders::OfficeRow>> PartnerOffice::OfficeSnapshotRows(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant) {
  KV_ASSIGN_OR_RETURN(std::vector<shop::Order> records,
                      client_.ReadPartnerOffice(c, pharmacy, orders::Status{}));
  // The rows are built before the records are moved into the marker; the other way round they
  // would be built from a moved-from list.
  KV_ASSIGN_OR_RETURN(std::vector<orders::OfficeRow> rows, OfficeRowsOf(records));
  // Filled only for a marker set by this very office and for this pharmacy, so a nested read of
  // another office cannot pass its records off as these. The context yields a pointer to a shared
  // pointer, hence the two null checks. Since it comes after both fallible steps, complete implies
  // that the details are there.
  if (const auto* marker = c.Value(kCompleteOfficeReadKey);
      marker != nullptr && *marker != nullptr && (*marker)->office == this &&
      (*marker)->tenant == pharmacy) {
    (*marker)->details = std::move(records);
    (*marker)->complete = true;
  }
  return rows;
}

// The reads above go to the partner each time, so there are no office rows to drop here; what
// remains is refusing another pharmacy.
errs::Result<void> PartnerOffice::InvalidateOffice(const ctx::Context&,
                                                   const tenant::ID& pharmacy) {
  return RequireTenant(client_.owner(), pharmacy);
}

}  // namespace kalvento::integrations::shop
