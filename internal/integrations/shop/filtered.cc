/*
 * Turns an order filter into query parameters, walks the partner's pages and checks the answer
 * against the same filter. The query is built once, before the first request, and then only its
 * page number changes. The budget is asked before each page, and rows are collected only while
 * they are numbered, new and matching. The list is returned after the last page if its size equals
 * the stated total; otherwise the caller gets an error and no rows.
 */
#include "internal/integrations/shop/filtered.h"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/budget.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

namespace {

// The payment word is "cancelled" with two l's; "canceled" is refused.
constexpr std::array<std::string_view, 4> kPaymentWords = {"paid", "unpaid", "cancelled",
                                                           "initiated"};
constexpr std::array<std::string_view, 2> kPrescriptionWords = {"open", "received"};

template <std::size_t N>
bool IsAcceptedWord(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace

errs::Result<urlx::Values> PartnerOrderFilter::Query() const {
  const bool from_set = !clock::IsZero(created_from);
  const bool to_set = !clock::IsZero(created_to);
  // Equal bounds pass, and they select orders created at exactly that instant. A single bound is
  // never inverted.
  if (from_set && to_set && created_to < created_from) {
    return errs::Fail(apperr::New("validation.malformed"));
  }
  urlx::Values q;
  if (!reservation_status.empty()) {
    // The domain's own error, with the rejected text, goes back as it is.
    KV_ASSIGN_OR_RETURN(const orders::Status status, orders::ParseStatus(reservation_status));
    // Parsing comes first, so an unknown status name never reaches the partner.
    q.Set("reservationStatus", status.String());
  }
  if (!payment_status.empty()) {
    if (!IsAcceptedWord(kPaymentWords, payment_status)) {
      return errs::Fail(apperr::New("validation.malformed"));
    }
    q.Set("paymentStatus", payment_status);
  }
  if (!prescription_status.empty()) {
    if (!IsAcceptedWord(kPrescriptionWords, prescription_status)) {
      return errs::Fail(apperr::New("validation.malformed"));
    }
    q.Set("prescriptionStatus", prescription_status);
  }
  if (from_set) q.Set("createdFrom", clock::FormatRFC3339Nano(created_from));
  if (to_set) q.Set("createdTo", clock::FormatRFC3339Nano(created_to));
  if (!clock::IsZero(updated_since)) q.Set("updatedSince", clock::FormatRFC3339Nano(updated_since));
  q.Set("pageSize", std::to_string(kFilteredPageSize));
  return q;
}

// The text comparisons rely on Order holding the same words the filter uses. updated_since plays
// no part here, so a row that breaks it is not noticed.
bool PartnerOrderFilter::Matches(const Order& order) const {
  if (!reservation_status.empty() && reservation_status != order.status) return false;
  if (!payment_status.empty() && payment_status != order.payment) return false;
  if (!prescription_status.empty() && prescription_status != order.prescription) return false;
  const bool created = !clock::IsZero(order.created_at);
  // An undated order must be rejected explicitly, because its zero time would otherwise be
  // compared with the bound as if it were a real date.
  if (!clock::IsZero(created_from) && (!created || order.created_at < created_from)) return false;
  if (!clock::IsZero(created_to) && (!created || created_to < order.created_at)) return false;
  return true;
}

// Checks the tenant before anything else and then runs the query on a fresh budget of its own.
// Callers that share a budget among several reads use the other overload, which makes no tenant
// check itself.
errs::Result<std::vector<shop::Order>> PartnerClient::FilteredOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, const PartnerOrderFilter& filter) const {
  KV_TRY(RequireTenant(owner_, pharmacy));
  OrderRefreshBudget budget(pace_, refresh_clock_, &rate_);
  return FilteredOrders(c, budget, filter);
}

errs::Result<std::vector<shop::Order>> PartnerClient::FilteredOrders(
    const ctx::Context& c, OrderRefreshBudget& budget, const PartnerOrderFilter& filter) const {
  KV_ASSIGN_OR_RETURN(urlx::Values query, filter.Query());
  std::vector<shop::Order> out;
  std::set<std::string, std::less<>> seen;
  for (std::int64_t page = 1;; ++page) {
    // Tested before the budget is asked, so page 61 costs no request. Reaching it means page 60
    // still announced more pages, and the query fails instead of returning the first 3000 rows.
    if (page > kMaxFilteredPages) {
      return errs::Fail(apperr::New("order.source_mismatch").Wrap(kErrRefused));
    }
    KV_TRY(budget.BeforeRequest(c));
    // Set replaces the previous page number, so the same query object serves the whole walk.
    query.Set("page", std::to_string(page));
    jsonx::Value data;
    KV_TRY(Call(c, "GET", "/orders", &query, nullptr, &data));
    KV_ASSIGN_OR_RETURN(partneranswer::ListPage answer,
                        partneranswer::ReadListAnswer(data, page, kFilteredPageSize));
    // The reader lets absent paging members pass; a filtered query needs
    // every promise stated.
    if (answer.page != page || answer.page_size != kFilteredPageSize ||
        (!answer.rows.empty() && page > answer.page_count)) {
      return errs::Fail(partneranswer::Refused());
    }
    // Taken before the loop below moves the orders out of the rows.
    const bool empty = answer.rows.empty();
    for (shop::Order& order : answer.rows) {
      // A repeated number can mean that rows shifted between two page reads, in which case another
      // order may have been missed.
      if (order.number.empty() || seen.contains(order.number) || !filter.Matches(order)) {
        return errs::Fail(apperr::New("order.source_mismatch"));
      }
      seen.insert(order.number);
      out.push_back(std::move(order));
    }
    // An empty page with more pages announced is refused. An empty first page with a page count of
    // 0 goes on to the total check and gives an empty list.
    if (page < answer.page_count) {
      if (empty) return errs::Fail(partneranswer::Refused());
      continue;
    }
    // For 120 orders the pages bring 50, 50 and 20 rows, and the stated total must be 120 as well.
    if (static_cast<std::int64_t>(out.size()) != answer.total) {
      return errs::Fail(partneranswer::Refused());
    }
    return out;
  }
}

}  // namespace kalvento::integrations::shop
