// The order reads of the partner integration: lists and held details come
// from the order cache only, never from the platform; a single order is read
// from the platform by the client.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "internal/integrations/shop/fingerprint.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/wire.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

// Answers from one held list with copies that carry neither lines nor delivery; the held rows stay
// untouched.
errs::Result<std::vector<shop::Order>> OrderCache::OrdersByStatus(const ctx::Context& c,
                                                                  const tenant::ID& pharmacy,
                                                                  orders::Status status,
                                                                  const ListQuery& query) const {
  KV_TRY(RequireTenant(owner_, pharmacy));
  if (!status.IsKnown()) return errs::Fail(apperr::New("order.status_unknown"));
  // The cache holds whole lists only; a narrowed list cannot be told apart
  // from a short one.
  if (query.updated_since != clock::Instant{}) {
    return errs::Fail(apperr::New("order.filter_unsupported"));
  }
  auto held = lists_.Read(c, pharmacy, status);
  if (!held) return errs::Fail(apperr::Internal(held.error()));
  // A list that was never stored is an error, while a held list without rows gives an empty
  // answer.
  if (!*held) return errs::Fail(apperr::New("data.snapshot_cold"));
  std::vector<shop::Order> out;
  out.reserve((*held)->size());
  for (const shop::Order& row : **held) {
    // A limit of zero or less means the whole list. A limit of 2 on five rows gives the first two
    // in the held order.
    if (query.limit > 0 && out.size() >= static_cast<std::size_t>(query.limit)) break;
    shop::Order listed = WithoutLines(row);
    listed.delivery = {};
    out.push_back(std::move(listed));
  }
  return out;
}

// Gives the rows of all statuses or none: one cold list fails the whole answer, since a partial
// set would look like a full one. Rows follow the order of AllStatuses and, within a status, that
// of the list.
errs::Result<std::vector<shop::Order>> OrderCache::OrderSnapshots(const ctx::Context& c,
                                                                  const tenant::ID& pharmacy) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  std::vector<errs::Error> failures;
  bool cold = false;
  std::vector<shop::Order> out;
  for (orders::Status status : orders::AllStatuses()) {
    auto held = lists_.Read(c, pharmacy, status);
    if (!held) {
      // The loop goes on after a failure so that the answer joins the failures of all lists.
      failures.push_back(held.error());
    } else if (!*held) {
      cold = true;
    } else {
      for (shop::Order& row : **held) out.push_back(std::move(row));
    }
  }
  // A failed read outranks a cold list, so a broken cache is not reported as one that merely needs
  // filling.
  if (!failures.empty()) return errs::Fail(apperr::Internal(errs::Join(std::move(failures))));
  if (cold) return errs::Fail(apperr::New("data.snapshot_cold"));
  return out;
}

// Reads one order from the platform and stores nothing. The result is not stamped as read here;
// the queue run and the settling of marks set lines_read_at themselves before they store it.
errs::Result<shop::Order> PartnerClient::Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                               std::string_view number) const {
  KV_TRY(RequireTenant(owner_, pharmacy));
  const std::string trimmed = partneranswer::TrimmedCopy(number);
  if (trimmed.empty()) return errs::Fail(apperr::New("validation.required"));
  jsonx::Value data;
  KV_TRY(Call(c, "GET", "/orders/" + urlx::PathEscape(trimmed), nullptr, nullptr, &data));
  const jsonx::Value* record = partneranswer::Present(data, "order");
  // An answer without the order record means that the order is not known, whereas a record that
  // cannot be decoded is a refused answer.
  if (record == nullptr) return errs::Fail(partneranswer::OrderNotKnown());
  auto wire = DecodeWireOrder(partneranswer::TextOf(*record));
  if (!wire) return errs::Fail(partneranswer::Refused());
  shop::Order order = OrderFromWire(*wire);
  // An answer that leaves the number out is accepted and takes the number asked for. One that
  // names another order, such as A-2 when A-1 was asked for, is refused, so its data cannot be
  // filed under the wrong number.
  if (!order.number.empty() && order.number != trimmed) {
    return errs::Fail(apperr::New("order.source_mismatch"));
  }
  order.number = trimmed;
  return order;
}

// Checks one page of a list answer against the page asked for and decodes its rows. One bad row or
// pagination member refuses the whole page, so a caller never gets part of it.
errs::Result<partneranswer::ListPage> partneranswer::ReadListAnswer(const jsonx::Value& data,
                                                                    std::int64_t page,
                                                                    std::int64_t page_size) {
  const jsonx::Value* rows = Present(data, "orders");
  // A page may be short but not longer than asked: 51 rows for a page size of 50 are refused.
  if (rows == nullptr || !rows->is_array() ||
      static_cast<std::int64_t>(rows->array().size()) > page_size) {
    return errs::Fail(Refused());
  }
  ListPage out;
  const jsonx::Value* meta = Present(data, "meta");
  const jsonx::Value* pagination = meta != nullptr ? Present(*meta, "pagination") : nullptr;
  // Both objects may be absent, but one that is present with another type is refused.
  if ((meta != nullptr && !meta->is_object()) ||
      (pagination != nullptr && !pagination->is_object())) {
    return errs::Fail(Refused());
  }
  if (pagination != nullptr) {
    const IntMember got_page = IntOf(*pagination, "page");
    const IntMember got_size = IntOf(*pagination, "pageSize");
    const IntMember count = IntOf(*pagination, "pageCount");
    const IntMember total = IntOf(*pagination, "total");
    // A missing member passes because value_or fills in the expected value. When page 3 was asked
    // for, an answer with page 3 or no page is accepted and one with page 2 is refused.
    if (!got_page.ok || !got_size.ok || !count.ok || !total.ok ||
        got_page.value.value_or(page) != page || got_size.value.value_or(page_size) != page_size ||
        count.value.value_or(0) < 0 || total.value.value_or(0) < 0) {
      return errs::Fail(Refused());
    }
    // Here a missing member becomes 0 rather than the value asked for, so the caller can see that
    // the platform did not state it.
    out.page = got_page.value.value_or(0);
    out.page_size = got_size.value.value_or(0);
    out.page_count = count.value.value_or(0);
    out.total = total.value.value_or(0);
  }
  out.rows.reserve(rows->array().size());
  for (const jsonx::Value& record : rows->array()) {
    auto wire = DecodeWireOrder(TextOf(record));
    if (!wire) return errs::Fail(Refused());
    out.rows.push_back(OrderFromWire(*wire));
  }
  return out;
}

// Adds only the tenant check and stores both caches as given. Pending marks are not reconciled
// with the cached rows; ReplaceOrderCaches does that before it stores.
errs::Result<void> OrderCache::StoreOrderCaches(const ctx::Context& c, const tenant::ID& pharmacy,
                                                std::uint64_t list_generation,
                                                std::uint64_t detail_generation,
                                                const OrderListings& listings,
                                                const OrderDetailSnapshot& snapshot) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  // The shop:: prefix is needed: the plain name would find this member, which hides the free
  // function.
  return shop::StoreOrderCaches(c, lists_, details_, pharmacy, list_generation, detail_generation,
                                listings, snapshot);
}

errs::Result<shop::Order> OrderCache::LocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                                 std::string_view number) {
  std::optional<shop::Order> copied;
  KV_TRY(VisitLocalOrder(c, pharmacy, number, [&](const shop::Order& order) { copied = order; }));
  // The dereference relies on a rule of VisitLocalOrder: each of its successful returns comes
  // after a call of visit, so the copy is set.
  return *std::move(copied);
}

// Looks in the held snapshot's orders first, then in its pending queue, then in the lists, and
// stops at the first usable row or conflict. The reference given to visit is good only during the
// call, so a visitor that needs the order later must copy it, as LocalOrder does.
errs::Result<void> OrderCache::VisitLocalOrder(
    const ctx::Context& c, const tenant::ID& pharmacy, std::string_view number,
    const std::function<void(const shop::Order&)>& visit) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  const std::string trimmed = partneranswer::TrimmedCopy(number);
  if (trimmed.empty()) return errs::Fail(apperr::New("validation.required"));
  // A row read in detail counts; a pending change makes any copy stale.
  const auto from_rows =
      [&](const std::vector<shop::Order>& rows) -> std::optional<errs::Result<void>> {
    // An engaged result ends the search, be it a visit or a conflict. An unread row is passed
    // over, so nullopt means that the next place is to be tried.
    for (const shop::Order& row : rows) {
      if (row.number != trimmed) continue;
      if (row.status_pending) return errs::Fail(apperr::New("resource.conflict"));
      if (row.lines_read_at != clock::Instant{}) {
        visit(row);
        return errs::Result<void>{};
      }
    }
    return std::nullopt;
  };
  // The order asked for is shown where the held snapshot keeps it, under
  // the cache's lock: no copy of it is made here.
  std::optional<errs::Result<void>> found;
  auto held = details_.VisitOrder(
      c, pharmacy, trimmed, [&](const OrderDetailSnapshot& snapshot, const shop::Order* order) {
        if (order != nullptr) {
          if (order->status_pending) {
            found = errs::Fail(apperr::New("resource.conflict"));
          } else {
            visit(*order);
            found = errs::Result<void>{};
          }
          // An order in the snapshot decides the answer, so the queue is not searched for a second
          // copy.
          return;
        }
        // If the queue has no usable row, found stays empty and the lists below get their turn.
        if (snapshot.pending) found = from_rows(*snapshot.pending->orders);
      });
  if (!held) return errs::Fail(apperr::Internal(held.error()));
  // Cold details end the search here, even if one of the lists holds the order.
  if (!*held) return errs::Fail(apperr::New("data.snapshot_cold"));
  if (found) return *std::move(found);
  for (orders::Status status : orders::AllStatuses()) {
    auto rows = lists_.Read(c, pharmacy, status);
    if (!rows) return errs::Fail(apperr::Internal(rows.error()));
    // Unlike in OrderSnapshots, a cold list is no failure here, because another list may still
    // hold the order.
    if (!*rows) continue;
    if (auto listed = from_rows(**rows)) return *std::move(listed);
  }
  // The cache cannot tell an order that does not exist from one it has not read in detail, so both
  // give the same code as a cold cache.
  return errs::Fail(apperr::New("data.snapshot_cold"));
}

// Returns the detailed orders that reserve stock, in the order of reservation_numbers.
errs::Result<std::vector<shop::Order>> OrderCache::LocalReservationOrders(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  auto held = details_.Read(c, pharmacy);
  if (!held) return errs::Fail(apperr::Internal(held.error()));
  if (!*held) return errs::Fail(apperr::New("data.snapshot_cold"));
  for (orders::Status status : orders::AllStatuses()) {
    auto rows = lists_.Read(c, pharmacy, status);
    if (!rows) return errs::Fail(apperr::Internal(rows.error()));
    if (!*rows) continue;
    for (const shop::Order& row : **rows) {
      // A mark in any list, reserving or not, makes the set unusable, since the change on its way
      // can move the order into or out of it.
      if (row.status_pending) return errs::Fail(apperr::New("data.snapshot_cold"));
    }
  }
  const OrderDetailSnapshot& snapshot = **held;
  std::vector<shop::Order> out;
  out.reserve(snapshot.reservation_numbers->size());
  // The numbers decide both membership and order: with numbers B, A and orders A, B, C the answer
  // is B, A. The break takes the first match, so a second record with the same number is not
  // added.
  for (const std::string& number : *snapshot.reservation_numbers) {
    for (const shop::Order& order : *snapshot.orders) {
      if (order.number == number) {
        out.push_back(order);
        break;
      }
    }
  }
  return out;
}

}  // namespace kalvento::integrations::shop
