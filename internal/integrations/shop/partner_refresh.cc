// The partner integration's ways of putting orders read from outside into its
// caches while status changes are on their way: a targeted refresh of one
// order, the settling of pending marks by direct re-reads, and the
// replacement of both caches by freshly read data that keeps every mark the
// fresh data does not settle.

#include "internal/integrations/shop/partner_refresh.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

namespace {

// Carries the mark of a cached row, with the status its change writes.
void CarryMark(Order& to, const Order& marked) {
  to.status_pending = true;
  to.pending_status = marked.pending_status;
  to.pending_writer = marked.pending_writer;
}

// The first row with the number in the lists, walked in canonical status
// order.
Order* FindListed(OrderListings& listings, std::string_view number) {
  for (orders::Status status : orders::AllStatuses()) {
    auto it = listings.find(status.code());
    if (it == listings.end()) continue;
    for (Order& row : it->second) {
      if (row.number == number) return &row;
    }
  }
  return nullptr;
}

Order* FindFirst(std::vector<Order>& rows, std::string_view number) {
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const Order& row) { return row.number == number; });
  return it == rows.end() ? nullptr : &*it;
}

// Fills what the observation left out from the cached order.
void FillIdentity(Order& observed, const Order& previous) {
  if (observed.id.empty()) observed.id = previous.id;
  if (observed.pharmacy_id == 0) observed.pharmacy_id = previous.pharmacy_id;
}

}  // namespace

errs::Result<void> OrderCache::RefreshOrderFrom(const ctx::Context& c, const tenant::ID& pharmacy,
                                                std::string_view number,
                                                const OrderObservationRead& read) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  if (!read) return errs::Fail(apperr::Internal(kErrMutationMissing));
  return gate_.Do(c, [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(PreparedChange prepared,
                        PrepareOrderObservation(c, pharmacy, number, true, orders::Status{}));
    KV_ASSIGN_OR_RETURN(shop::Order observed, read(c));
    const orders::Status status = orders::ClassifyStatus(observed.status);
    if (observed.number != number || !status.IsKnown() || observed.status_pending ||
        (prepared.patch && !SameOrder(observed, prepared.previous))) {
      return errs::Fail(apperr::New("order.source_mismatch"));
    }
    FillIdentity(observed, prepared.previous);
    SetPendingMark(observed, false);
    observed.lines_read_at = now_();
    if (prepared.patch) {
      OrderStatusPatch& patch = *prepared.patch;
      if (!patch.listings.contains(status.code())) {
        return errs::Fail(apperr::New("data.snapshot_cold"));
      }
      ReplaceChangedOrder(patch, observed);
      return SaveOrderChange(c, pharmacy, patch, observed);
    }
    // The details are cold: there is nothing to keep truthful but what the
    // observer keeps.
    if (OrderChangeObserver* observer = Observer()) {
      return observer->ObserveOrderChange(c, pharmacy, observed);
    }
    return {};
  });
}

errs::Result<void> PartnerRefresh::ReconcilePendingOrderChanges(const ctx::Context& c,
                                                                const tenant::ID& pharmacy) {
  KV_TRY(RequireTenant(cache_.owner(), pharmacy));
  auto held = cache_.details().Load(c, pharmacy);
  if (!held) return errs::Fail(apperr::Internal(held.error()));
  if (!*held) return {};
  OrderStatusPatch patch;
  patch.details = CloneOrderDetailSnapshot(**held);
  std::vector<shop::Order> marked;
  for (orders::Status status : orders::AllStatuses()) {
    auto rows = cache_.lists().Read(c, pharmacy, status);
    if (!rows) return errs::Fail(apperr::Internal(rows.error()));
    if (!*rows) continue;
    for (const shop::Order& row : **rows) {
      if (row.status_pending) marked.push_back(row);
    }
    patch.listings[status.code()] = std::move(**rows);
  }
  // The rows read longest ago go first; an unread row counts as earliest.
  std::stable_sort(marked.begin(), marked.end(), [](const shop::Order& a, const shop::Order& b) {
    return a.lines_read_at < b.lines_read_at;
  });
  constexpr std::size_t kMaxReReads = 4;
  if (marked.size() > kMaxReReads) marked.resize(kMaxReReads);
  for (const shop::Order& row : marked) {
    auto reread = client_.Order(c, pharmacy, row.number);
    if (!reread || !SameOrder(*reread, row)) continue;
    const orders::Status status = orders::ClassifyStatus(reread->status);
    if (!status.IsKnown() || !patch.listings.contains(status.code())) continue;
    FillIdentity(*reread, row);
    reread->lines_read_at = client_.now()();
    // The platform still showing the marked row's status means the change
    // is not visible yet, unless that status is the one the change wrote: a
    // mark carried onto a row that already showed its target would
    // otherwise never be settled.
    const bool shows_target = !row.pending_status.empty() && reread->status == row.pending_status;
    // A mark whose writer has ended is kept by nothing: the platform still
    // showing the row's status is then all there is to know.
    if (reread->status == row.status && !shows_target && !MarkOutlivedItsWriter(row)) {
      CarryMark(*reread, row);
    } else {
      SetPendingMark(*reread, false);
    }
    ReplaceChangedOrder(patch, *reread);
    errs::Result<void> stored =
        reread->status_pending
            ? cache_.StoreOrderCaches(c, pharmacy, cache_.lists().GenerationOf(pharmacy),
                                      cache_.details().GenerationOf(pharmacy), patch.listings,
                                      patch.details)
            : cache_.SaveOrderChange(c, pharmacy, patch, *reread);
    if (!stored) return errs::Fail(apperr::Internal(stored.error()));
  }
  return {};
}

errs::Result<void> OrderCache::ReplaceOrderCaches(const ctx::Context& c, const tenant::ID& pharmacy,
                                                  std::uint64_t list_generation,
                                                  std::uint64_t detail_generation,
                                                  OrderListings& listings,
                                                  OrderDetailSnapshot& details) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  std::vector<shop::Order> settled;
  for (orders::Status status : orders::AllStatuses()) {
    KV_ASSIGN_OR_RETURN(std::optional<std::vector<shop::Order>> cached,
                        lists_.Read(c, pharmacy, status));
    if (!cached) continue;
    const bool reserves = IsStockReserving(status);
    for (const shop::Order& marked : *cached) {
      if (!marked.status_pending) continue;
      shop::Order* fresh = FindListed(listings, marked.number);
      shop::Order* detail = details.orders ? FindFirst(*details.orders, marked.number) : nullptr;
      if ((fresh != nullptr && !SameOrder(*fresh, marked)) ||
          (detail != nullptr && !SameOrder(*detail, marked))) {
        // The fresh data disagree about which order this is: the cached
        // row, mark and all, stands in for them.
        OrderStatusPatch patch{.listings = std::move(listings), .details = std::move(details)};
        ReplaceChangedOrder(patch, marked);
        listings = std::move(patch.listings);
        details = std::move(patch.details);
        continue;
      }
      if (fresh != nullptr && fresh->status != marked.status &&
          !clock::IsZero(fresh->lines_read_at)) {
        SetPendingMark(*fresh, false);
        settled.push_back(*fresh);
        continue;
      }
      if (fresh != nullptr) {
        CarryMark(*fresh, marked);
      } else {
        listings[status.code()].push_back(marked);
      }
      if (details.orders) {
        for (shop::Order& record : *details.orders) {
          if (record.number == marked.number) CarryMark(record, marked);
        }
      }
      if (details.reservations_complete && reserves) {
        if (!details.reservation_numbers) details.reservation_numbers.emplace();
        std::vector<std::string>& numbers = *details.reservation_numbers;
        if (std::find(numbers.begin(), numbers.end(), marked.number) == numbers.end()) {
          if (!details.orders) details.orders.emplace();
          if (shop::Order* record = FindFirst(*details.orders, marked.number)) {
            *record = marked;
          } else {
            details.orders->push_back(marked);
          }
          numbers.push_back(marked.number);
        }
      }
      if (details.pending) {
        if (!details.pending->orders) details.pending->orders.emplace();
        std::vector<shop::Order>& queue = *details.pending->orders;
        bool queued = false;
        for (shop::Order& row : queue) {
          if (row.number != marked.number) continue;
          CarryMark(row, marked);
          queued = true;
        }
        if (reserves && !queued) queue.push_back(marked);
      }
    }
  }
  if (OrderChangeObserver* observer = Observer()) {
    for (const shop::Order& order : settled) {
      KV_TRY(observer->ObserveOrderChange(c, pharmacy, order));
    }
  }
  return shop::StoreOrderCaches(c, lists_, details_, pharmacy, list_generation, detail_generation,
                                listings, details);
}

}  // namespace kalvento::integrations::shop
