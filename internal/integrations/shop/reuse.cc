/*
 * Decides which held order details a pass may use again and reads a limited number of the missing
 * ones. PlanDetailReuse gathers recent rows through ReusableReservationRows, then has CrawlChanges
 * ask the platform page by page what changed since the earliest proof among them. The plan answers
 * Reusable for one listed row at a time, and AdvanceReservationReads fills the listings from it
 * before spending budget on the rest. A crawl that cannot finish gives an unusable plan, under
 * which each listed row counts as needing a read.
 */
#include "internal/integrations/shop/reuse.h"

#include <algorithm>
#include <utility>

#include "internal/integrations/shop/budget.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_refresh.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

std::optional<Order> DetailReuse::Reusable(orders::Status status, const Order& row) const {
  if (!usable || changed.contains(row.number)) return std::nullopt;
  auto it = rows.find(row.number);
  if (it == rows.end()) return std::nullopt;
  const Order& held = it->second;
  if (held.status_pending || held.status != status.String()) return std::nullopt;
  Order out = held;
  out.lines_proven_at = proven_at;
  return out;
}

std::int64_t DetailReuse::FreshRows(orders::Status status, const std::vector<Order>& listed) const {
  if (!usable) return static_cast<std::int64_t>(listed.size());
  return std::count_if(listed.begin(), listed.end(),
                       [&](const Order& row) { return !Reusable(status, row); });
}

void AttachHeldLines(OrderListings& listings, const DetailCandidate& candidate,
                     const Order& detail) {
  auto it = listings.find(candidate.status.code());
  // Only the index picks the row, so the lists must keep their sequence between making the
  // candidates and this call.
  if (it == listings.end() || candidate.index >= it->second.size()) return;
  Order& row = it->second[candidate.index];
  row = WithHeldDetailFields(row, detail);
}

// Collects held rows by number from the reserving lists first and the pending queue second. Each
// later row overwrites the earlier one, so the queue's row wins even where the list row was read
// more recently.
ReusableRows OrderCache::ReusableReservationRows(const ctx::Context& c, const tenant::ID& pharmacy,
                                                 clock::Instant now) {
  // Unreadable caches only mean that less can be reused.
  std::map<std::string, shop::Order, std::less<>> recorded;
  for (orders::Status status : orders::AllStatuses()) {
    if (!IsStockReserving(status)) continue;
    auto held = lists_.Read(c, pharmacy, status);
    if (!held || !*held) continue;
    for (shop::Order& row : **held) recorded.insert_or_assign(row.number, std::move(row));
  }
  auto details = details_.Load(c, pharmacy);
  if (details && *details && (*details)->pending && (*details)->pending->orders) {
    for (shop::Order& row : *(*details)->pending->orders) {
      recorded.insert_or_assign(row.number, std::move(row));
    }
  }
  ReusableRows out;
  for (auto& [number, row] : recorded) {
    if (!IsCanonicalOrderNumber(number) || clock::IsZero(row.lines_read_at)) continue;
    // Tested before the age, because a read time after now gives a negative age that would pass
    // the limit below.
    if (row.lines_read_at > now) {
      ++out.future;
      continue;
    }
    // The limit includes its end: lines read exactly 24 hours ago still qualify, one nanosecond
    // more does not.
    if (now - row.lines_read_at <= kReusableLinesAge) out.rows.emplace(number, std::move(row));
  }
  return out;
}

errs::Result<DetailReuse> PartnerRefresh::PlanDetailReuse(const ctx::Context& c,
                                                          const tenant::ID& pharmacy,
                                                          clock::Instant now,
                                                          OrderRefreshBudget& budget) {
  KV_TRY(RequireTenant(cache_.owner(), pharmacy));
  ReusableRows held = cache_.ReusableReservationRows(c, pharmacy, now);
  // With no row to reuse the crawl is skipped, which costs neither a request nor budget.
  if (held.rows.empty()) return DetailReuse{.unproven = held.future > 0};
  clock::Instant earliest = clock::Instant::max();
  for (const auto& [number, row] : held.rows) {
    // A proof stamped after now cannot be trusted; the read time can.
    const bool proven = row.lines_proven_at > row.lines_read_at && row.lines_proven_at <= now;
    earliest = std::min(earliest, proven ? row.lines_proven_at : row.lines_read_at);
  }
  // One crawl serves all held rows, so it starts from the oldest proof: rows proven 10 minutes and
  // 3 hours ago give a start 3 hours and 2 minutes back.
  KV_ASSIGN_OR_RETURN(ChangeCrawl crawl,
                      client_.CrawlChanges(c, earliest - kChangeCrawlOverlap, budget));
  if (!crawl.complete) return DetailReuse{.unproven = true};
  // The proof carries the now passed in, not the time the crawl ended, so a change made while the
  // pages are read lies after it and within reach of the next crawl.
  return DetailReuse{.proven_at = now,
                     .rows = std::move(held.rows),
                     .changed = std::move(crawl.changed),
                     .usable = true};
}

errs::Result<ChangeCrawl> PartnerClient::CrawlChanges(const ctx::Context& c, clock::Instant since,
                                                      OrderRefreshBudget& budget) const {
  // Only the caller's cancellation fails the crawl; anything else leaves it
  // incomplete, and the pass then reads details instead of reusing them.
  const auto incomplete = [&]() -> errs::Result<ChangeCrawl> {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    return ChangeCrawl{};
  };
  ChangeCrawl out;
  for (std::int64_t page = 1; page <= kMaxChangePages; ++page) {
    if (!budget.BeforeDelta(c)) return incomplete();
    auto answer = ChangesPage(c, page, since);
    if (!answer) return incomplete();
    for (const shop::Order& row : answer->rows) {
      // Trimmed so that a padded number still matches the key under which the held row is looked
      // up.
      std::string number = partneranswer::TrimmedCopy(row.number);
      // A change that names no order cannot be ruled out for any held row, so the numbers gathered
      // so far are given up too.
      if (number.empty()) return ChangeCrawl{};
      out.changed.insert(std::move(number));
    }
    // A short page is the last one. After a full page of 50 the crawl ends only if the page count
    // says so; a count below 1 counts as unknown and the next page is asked for.
    if (static_cast<std::int64_t>(answer->rows.size()) < kChangePageSize ||
        (answer->page_count >= 1 && page >= answer->page_count)) {
      out.complete = true;
      return out;
    }
  }
  // The page limit was reached without an end, and a partial set would let changed orders pass as
  // unchanged.
  return ChangeCrawl{};
}

errs::Result<partneranswer::ListPage> PartnerClient::ChangesPage(const ctx::Context& c,
                                                                 std::int64_t page,
                                                                 clock::Instant since) const {
  urlx::Values query;
  query.Set("page", std::to_string(page));
  query.Set("pageSize", std::to_string(kChangePageSize));
  // The time is the only filter, so an order that has left the reserving statuses is still
  // reported.
  query.Set("updatedSince", clock::FormatRFC3339(since));
  jsonx::Value data;
  KV_TRY(Call(c, "GET", "/orders", &query, nullptr, &data));
  return partneranswer::ReadListAnswer(data, page, kChangePageSize);
}

ReservationReads PartnerRefresh::AdvanceReservationReads(
    const ctx::Context& c, const tenant::ID& pharmacy, OrderListings& listings,
    const std::vector<DetailCandidate>& candidates, const DetailReuse& plan,
    OrderRefreshBudget& budget) {
  // Holds pointers into candidates, which is not altered while they are in use.
  std::vector<const DetailCandidate*> missing;
  for (const DetailCandidate& candidate : candidates) {
    if (auto held = plan.Reusable(candidate.status, candidate.order)) {
      AttachHeldLines(listings, candidate, *held);
    } else {
      missing.push_back(&candidate);
    }
  }
  ReservationReads out{.held = static_cast<std::int64_t>(candidates.size() - missing.size()),
                       .total = static_cast<std::int64_t>(candidates.size())};
  std::int64_t tried = 0;
  for (const DetailCandidate* candidate : missing) {
    // Running out is no error: the orders not reached stay missing and held stays below total.
    // BeforeDetail stands last, so it is asked only when the other limits allow a read.
    if (tried >= kMaxAdvanceReads || budget.Remaining() < 1 || !budget.Affords(1) ||
        !budget.BeforeDetail(c)) {
      break;
    }
    // Counted before the read, so a failed read or a moved order also uses up one of the forty.
    ++tried;
    auto detail = client_.Order(c, pharmacy, candidate->order.number);
    // A failed read or an order that moved on stays missing.
    if (!detail || detail->status != candidate->status.String()) continue;
    // Each detail gets its own read time, from which its age is later measured.
    detail->lines_read_at = client_.now()();
    AttachHeldLines(listings, *candidate, *detail);
    ++out.held;
  }
  return out;
}

}  // namespace kalvento::integrations::shop
