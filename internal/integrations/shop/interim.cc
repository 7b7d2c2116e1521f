/*
 * Reads one pharmacy's orders and stock lots from the shop through its dashboard session. The
 * tenant-facing reads first check the pharmacy against owner_, then send paged requests to a view;
 * ReadViewAnswer unpacks the answer envelope that both views share, and the rows are decoded from
 * there. Order and OrderPage look for one order number, OrdersInRange walks the orders from the
 * newest page back, and Lots walks the stock pages. An answer that breaks a rule fails the whole
 * call instead of giving a partial list.
 */
#include "internal/integrations/shop/interim.h"

#include <set>
#include <string>
#include <utility>

#include "internal/domain/inventory/kind.h"
#include "internal/integrations/shop/lookup.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/integrations/shop/wire.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;
namespace inventory = domain::inventory;
using jsonx::Value;

namespace {

Value Filter(std::string_view field, std::string_view op, std::string value) {
  Value f = Value::MakeObject();
  f.Add("field", Value::String(std::string(field)));
  f.Add("operator", Value::String(std::string(op)));
  f.Add("value", Value::String(std::move(value)));
  return f;
}

Value Pagination(std::int64_t page, std::int64_t size) {
  Value p = Value::MakeObject();
  p.Add("page", Value::Int(page));
  p.Add("pageSize", Value::Int(size));
  return p;
}

// The page's rows and its announced page count; rows that are no array, an
// unreadable record or a page count that is no whole number are a refusal.
struct ViewAnswer {
  // Points into the root passed to ReadViewAnswer, which has to outlive it.
  const Value* rows = nullptr;  // absent when the answer has none
  std::int64_t page_count = 0;
  bool page_count_ok = true;
};

// Rows sit at data.data and the count at data.meta.pagination.pageCount. Without a pagination
// member the count stays 0 and still passes as readable, so callers must allow for 0 meaning that
// none was announced.
ViewAnswer ReadViewAnswer(const Value& root) {
  ViewAnswer out;
  const Value* data = partneranswer::Present(root, "data");
  if (data == nullptr || !data->is_object()) return out;
  const Value* rows = partneranswer::Present(*data, "data");
  if (rows != nullptr && rows->is_array()) out.rows = rows;
  const Value* meta = partneranswer::Present(*data, "meta");
  const Value* pagination = meta != nullptr ? partneranswer::Present(*meta, "pagination") : nullptr;
  if (pagination != nullptr) {
    const partneranswer::IntMember count = partneranswer::IntOf(*pagination, "pageCount");
    out.page_count_ok = count.ok;
    out.page_count = count.value.value_or(0);
  }
  return out;
}

}  // namespace

Value DashboardRequest(std::int64_t page, std::int64_t size, std::vector<Value> filters,
                       bool newest_first) {
  Value r = Value::MakeObject();
  r.Add("pagination", Pagination(page, size));
  if (!filters.empty()) {
    Value items = Value::MakeArray(std::move(filters));
    Value f = Value::MakeObject();
    f.Add("items", std::move(items));
    r.Add("filters", std::move(f));
  }
  // OrdersInRange relies on this order to stop early.
  if (newest_first) {
    Value sort = Value::MakeObject();
    sort.Add("field", Value::String("createdAt"));
    sort.Add("dir", Value::String("desc"));
    r.Add("sort", Value::MakeArray({std::move(sort)}));
  }
  return r;
}

Value DashboardFilter(std::string_view field, std::string_view op, std::string value) {
  return Filter(field, op, std::move(value));
}

// Takes the calendar day in the zone, goes back by days and returns midnight UTC of that date, not
// local midnight. At 2026-03-10T23:30:00Z it is already the 11th in Berlin, so 3 days give
// 2026-03-08T00:00:00Z. From 10 March, 15 days make day -5, which is 23 February. A day count of 0
// or less, or a date that cannot be converted, gives the zero instant.
clock::Instant OfficeCutoff(clock::Instant now, std::int64_t days, const date::time_zone* zone) {
  if (days <= 0) return {};
  const clock::Civil today = clock::ToCivil(now, zone != nullptr ? zone : clock::UTC());
  // Day fields below 1 carry back into the earlier months.
  auto at = clock::FromCivil(
      {.year = today.year, .month = today.month, .day = today.day - static_cast<int>(days)},
      clock::UTC());
  if (!at) return {};
  return *at;
}

// Owner, session, clock and zone are required. Mail, rehearsing and history are taken as given,
// without a check here.
errs::Result<std::shared_ptr<Interim>> NewInterim(InterimOptions options) {
  if (!options.owner.Validate()) {
    return errs::Fail(errs::New("shop: the interim transport needs the pharmacy it belongs to"));
  }
  if (!options.session) {
    return errs::Fail(errs::New("shop: the interim transport needs a dashboard session"));
  }
  if (!options.now) return errs::Fail(errs::New("shop: the interim transport needs a clock"));
  if (options.zone == nullptr) {
    return errs::Fail(errs::New("shop: the interim transport needs the pharmacy's time zone"));
  }
  std::shared_ptr<Interim> in(new Interim());
  in->self_ = in;
  in->owner_ = std::move(options.owner);
  in->session_ = std::move(options.session);
  in->mail_ = options.mail;
  in->now_ = std::move(options.now);
  in->dry_run_ = options.dry_run;
  in->rehearsing_ = std::move(options.rehearsing);
  in->history_ = std::move(options.history);
  in->zone_ = options.zone;
  return in;
}

errs::Result<Interim::DashboardPage> Interim::ReadOrdersView(const ctx::Context& c,
                                                             const Value& request) {
  KV_ASSIGN_OR_RETURN(const Value root, session_->View(c, kOrdersView, request));
  const ViewAnswer answer = ReadViewAnswer(root);
  if (answer.rows == nullptr || !answer.page_count_ok) {
    return errs::Fail(partneranswer::Refused());
  }
  DashboardPage out;
  out.page_count = answer.page_count;
  // One record that cannot be decoded refuses the whole page; skipping it would make an order
  // vanish unnoticed.
  for (const Value& row : answer.rows->array()) {
    auto order = DecodeOrderRecord(partneranswer::TextOf(row));
    if (!order) return errs::Fail(partneranswer::Refused());
    out.rows.push_back(std::move(*order));
  }
  return out;
}

// A number that does not parse fails here, before LookupOrder gets this object to read through.
errs::Result<shop::Order> Interim::Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                         std::string_view number) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  KV_ASSIGN_OR_RETURN(const orders::OrderNumber parsed, orders::ParseOrderNumber(number));
  return LookupOrder(c, pharmacy, *this, parsed);
}

errs::Result<FilteredPage> Interim::OrderPage(const ctx::Context& c, const tenant::ID& pharmacy,
                                              const orders::OrderNumber& number) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  std::vector<Value> filters;
  filters.push_back(Filter("orderNr", "=", number.String()));
  KV_ASSIGN_OR_RETURN(
      DashboardPage page,
      ReadOrdersView(c, DashboardRequest(1, static_cast<std::int64_t>(kTargetedPageSize),
                                         std::move(filters), false)));
  // Just the first page is read. An announced count of 2 sets has_more; a missing count is 0 and
  // does not.
  return FilteredPage{.rows = std::move(page.rows), .has_more = page.page_count > 1};
}

// The request has no date filter, so the walk starts at the newest order and ends at the first one
// older than from. For 8 to 9 March, a row of the 10th is passed over, one of the 8th is taken and
// one of the 6th ends the read. An order created exactly at from is included, one at to is not.
errs::Result<std::vector<shop::Order>> Interim::OrdersInRange(const ctx::Context& c,
                                                              const tenant::ID& pharmacy,
                                                              clock::Instant from,
                                                              clock::Instant to) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  std::vector<shop::Order> out;
  if (!(from < to)) return out;
  std::optional<clock::Instant> previous;
  for (std::int64_t page = 1; page <= kMaxRangePages; ++page) {
    KV_ASSIGN_OR_RETURN(DashboardPage answer,
                        ReadOrdersView(c, DashboardRequest(page, kInterimPageSize, {}, true)));
    if (static_cast<std::int64_t>(answer.rows.size()) > kInterimPageSize) {
      return errs::Fail(apperr::New("order.source_mismatch").Wrap(kErrRefused));
    }
    for (shop::Order& row : answer.rows) {
      // A row without a creation instant belongs to no span, and its zero value kept as previous
      // would make the next dated row look out of order.
      if (clock::IsZero(row.created_at)) continue;
      // Stopping early is right only while the rows really descend, so a later row after an
      // earlier one fails the read. Equal instants pass, and previous carries over from page to
      // page.
      if (previous && *previous < row.created_at) {
        return errs::Fail(apperr::New("order.source_mismatch"));
      }
      previous = row.created_at;
      if (!(row.created_at < to)) continue;
      if (row.created_at < from) return out;
      out.push_back(std::move(row));
    }
    // A page that is not full is the last. After a full one the next is asked for, even if it
    // turns out empty.
    if (static_cast<std::int64_t>(answer.rows.size()) < kInterimPageSize) return out;
  }
  // Reaching the page limit is an error, because the rows so far may lack the older part of the
  // span.
  return errs::Fail(apperr::New("analytics.day_fill_failed"));
}

errs::Result<std::vector<Lot>> Interim::Lots(const ctx::Context& c, const tenant::ID& pharmacy,
                                             std::string_view product_id, inventory::Kind kind) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  std::string_view category;
  switch (kind) {
    case inventory::Kind::kFlower:
      category = "flower";
      break;
    case inventory::Kind::kExtract:
      category = "extract";
      break;
    case inventory::Kind::kUndeclared:
      break;
  }
  // An undeclared kind leaves the category empty and is refused, like a blank product id, before
  // anything is asked.
  if (category.empty() || textfold::TrimSpace(product_id).empty()) {
    return errs::Fail(apperr::New("request.invalid_parameter"));
  }
  const auto unexpected = [] { return errs::Fail(apperr::New("partner.unexpected_response")); };
  std::vector<Lot> out;
  std::set<std::string, std::less<>> seen;
  std::int64_t expected = 1;
  for (std::int64_t page = 1; page <= expected; ++page) {
    Value request = Value::MakeObject();
    request.Add("product_id", Value::String(std::string(product_id)));
    request.Add("category", Value::String(std::string(category)));
    request.Add("pagination", Pagination(page, kLotPageSize));
    KV_ASSIGN_OR_RETURN(const Value root, session_->View(c, kStockView, request));
    const ViewAnswer answer = ReadViewAnswer(root);
    if (answer.rows == nullptr || !answer.page_count_ok) return unexpected();
    const std::int64_t count = answer.page_count;
    const auto rows = static_cast<std::int64_t>(answer.rows->array().size());
    // A full page with no announced count could hide further pages, and an empty page contradicts
    // a count above 1. Later pages must repeat the first count: 3 on page 1 and 2 on page 2 is
    // refused.
    if (count < 0 || count > kMaxLotPages || rows > kLotPageSize ||
        (count == 0 && rows == kLotPageSize) || (page > 1 && count != expected) ||
        (rows == 0 && count > 1)) {
      return unexpected();
    }
    // A count of 0 leaves expected at 1, so a single short page without a count is accepted.
    if (page == 1 && count > 0) expected = count;
    for (const Value& row : answer.rows->array()) {
      if (!row.is_object()) return unexpected();
      const partneranswer::StringMember charge = partneranswer::StringOf(row, "charge");
      const partneranswer::StringMember expiry = partneranswer::StringOf(row, "expiry_date");
      if (!charge.ok || !expiry.ok) return unexpected();
      const std::string lot = partneranswer::TrimmedCopy(charge.value);
      const Value* stock_raw = partneranswer::Present(row, "stock");
      const std::optional<inventory::Grams> stock =
          stock_raw == nullptr ? std::nullopt
                               : GramsOf(Num::UnmarshalJSON(partneranswer::TextOf(*stock_raw)));
      // seen spans the pages, and a lot is entered before the stock check below, so a repeat is
      // refused even when the first one had no stock and was left out.
      if (lot.empty() || !stock || seen.contains(lot)) return unexpected();
      seen.insert(lot);
      if (stock->value() <= 0) continue;
      // An absent eek does not drop the lot, which then gets a default PricePerGram.
      const Value* eek = partneranswer::Present(row, "eek");
      out.push_back(Lot{.charge = lot,
                        .expiry = partneranswer::TrimmedCopy(expiry.value),
                        .remaining = *stock,
                        .remaining_known = true,
                        .ek_price_per_gram = eek == nullptr ? inventory::PricePerGram{}
                                                            : PricePerGramOf(Num::UnmarshalJSON(
                                                                  partneranswer::TextOf(*eek)))});
    }
  }
  return out;
}

}  // namespace kalvento::integrations::shop
