// The continuation of a salvaged reservation queue: each run reads up to 40
// more queue rows in detail under a run budget of its own, stores after
// every row so that an interrupted run loses at most the row in flight, and
// once every row is read and the queue is known to hold the whole set,
// turns it into a complete reservation set.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/integrations/shop/budget.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_refresh.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

namespace {

// The most detail reads of one continuation run, failed ones included.
inline constexpr int kMaxContinuationReads = 40;

// The row count proves nothing until the total is known, so an unknown total fails before any row
// is looked at. With the total known, every row must be read and free of a mark; an empty queue
// then counts as complete, because all_of holds for no rows.
bool QueueComplete(const ReservationQueueSnapshot& queue) {
  if (!queue.total_known) return false;
  return std::all_of(queue.orders->begin(), queue.orders->end(), [](const Order& row) {
    return !clock::IsZero(row.lines_read_at) && !row.status_pending;
  });
}

}  // namespace

// The run reports its failure inside the outcome, so the two checks after Do tell a failure of the
// sharing itself from a failure of the run.
errs::Result<void> PartnerRefresh::ContinueReservations(const ctx::Context& c,
                                                        const tenant::ID& pharmacy) {
  KV_TRY(RequireTenant(cache_.owner(), pharmacy));
  auto shared = refresh_.Do(
      c, pharmacy.String(), [&](const ctx::Context& fc) -> errs::Result<OrderRefreshOutcome> {
        OrderRefreshOutcome outcome;
        auto ran = cache_.gate().RunBackground(
            fc, [&](const ctx::Context& bc) { return ContinueReservationDetails(bc, pharmacy); });
        if (!ran) outcome.err = ran.error();
        return outcome;
      });
  if (!shared) return errs::Fail(shared.error());
  if (shared->err) return errs::Fail(shared->err);
  return {};
}

// Cold details or details without a pending queue are a success with nothing done. Otherwise the
// run reads rows, moves failed ones back and either reports the queue as incomplete or replaces it
// with the finished set.
errs::Result<void> PartnerRefresh::ContinueReservationDetails(const ctx::Context& c,
                                                              const tenant::ID& pharmacy) {
  auto held = cache_.details().Load(c, pharmacy);
  if (!held) return errs::Fail(apperr::Internal(held.error()));
  if (!*held || !(*held)->pending) return {};
  OrderDetailSnapshot snapshot = std::move(**held);
  // This is a reference into the snapshot, so each row written through it is part of the next
  // store.
  ReservationQueueSnapshot& queue = *snapshot.pending;
  OrderListings listings;
  for (orders::Status status : orders::AllStatuses()) {
    auto rows = cache_.lists().Read(c, pharmacy, status);
    if (!rows) return errs::Fail(apperr::Internal(rows.error()));
    if (*rows) listings[status.code()] = std::move(**rows);
  }
  const std::uint64_t list_generation = cache_.lists().GenerationOf(pharmacy);
  const std::uint64_t detail_generation = cache_.details().GenerationOf(pharmacy);
  OrderRefreshBudget budget(client_.pace(), client_.refresh_clock(), &client_.rate());
  // The caches' replacement changes what it is given; each store works on
  // copies so that the run's own view stays as it read it.
  const auto store = [&](const OrderListings& lists,
                         const OrderDetailSnapshot& details) -> errs::Result<void> {
    OrderListings stored_lists = lists;
    OrderDetailSnapshot stored_details = CloneOrderDetailSnapshot(details);
    if (auto stored = cache_.ReplaceOrderCaches(c, pharmacy, list_generation, detail_generation,
                                                stored_lists, stored_details);
        !stored) {
      return errs::Fail(apperr::Internal(stored.error()));
    }
    return {};
  };

  std::vector<errs::Error> failures;
  std::set<std::string, std::less<>> failed;
  int reads = 0;
  for (shop::Order& row : *queue.orders) {
    if (row.status_pending) {
      // Its details are not read while its change is on its way.
      failures.push_back(apperr::New("data.reservations_incomplete"));
      continue;
    }
    if (!clock::IsZero(row.lines_read_at)) continue;
    // Rows read earlier are skipped above this check and cost nothing. In a queue of 100, the
    // second run passes over 40 rows, reads 40 and stops at the 81st. No failure is added here,
    // since QueueComplete finds the unread rows below.
    if (reads >= kMaxContinuationReads) break;
    if (auto asked = budget.BeforeRequest(c); !asked) {
      failures.push_back(asked.error());
      break;
    }
    ++reads;
    auto detail = client_.Order(c, pharmacy, row.number);
    if (!detail) {
      failures.push_back(detail.error());
      failed.insert(row.number);
      continue;
    }
    // The answer is dropped and the row stays unread with its old status, so a later run asks for
    // it again and the queue cannot complete meanwhile.
    if (!IsStockReserving(orders::ClassifyStatus(detail->status))) {
      failures.push_back(apperr::New("data.reservations_incomplete"));
      failed.insert(row.number);
      continue;
    }
    // The stamp is what marks a row as read for the loop above, QueueComplete and the progress
    // count, so it has to be set before the row is stored.
    detail->lines_read_at = client_.now()();
    row = std::move(*detail);
    KV_TRY(store(listings, snapshot));
  }
  if (!failed.empty() && !c.Err()) {
    // If the first 40 of 50 rows kept failing, each run would spend its reads on them and never
    // reach the last 10. Moving them back lets the others go first, and both groups keep their
    // order.
    std::stable_partition(queue.orders->begin(), queue.orders->end(),
                          [&](const shop::Order& row) { return !failed.contains(row.number); });
    KV_TRY(store(listings, snapshot));
  }
  if (!QueueComplete(queue)) {
    failures.push_back(apperr::New("data.reservations_incomplete"));
    return errs::Fail(errs::Join(std::move(failures)));
  }
  // No pending queue is set, so storing this ends the continuation. Both vectors start engaged
  // though empty, because LocalReservationOrders dereferences them.
  OrderDetailSnapshot proven{.orders = std::vector<shop::Order>{},
                             .reservation_numbers = std::vector<std::string>{},
                             .fetched_at = queue.fetched_at,
                             .reservations_complete = true};
  for (orders::Status status : orders::AllStatuses()) {
    // The queue's rows are filed again below, so rows left here would appear twice. The index also
    // creates an empty list for a reserving status that had none; lists of other statuses stay as
    // read.
    if (IsStockReserving(status)) listings[status.code()].clear();
  }
  for (const shop::Order& row : *queue.orders) {
    proven.orders->push_back(row);
    proven.reservation_numbers->push_back(row.number);
    // The status comes from the detail read, so an order can land in another reserving list than
    // the one it was in before.
    listings[orders::ClassifyStatus(row.status).code()].push_back(row);
  }
  KV_TRY(store(listings, proven));
  if (!failures.empty()) return errs::Fail(errs::Join(std::move(failures)));
  return {};
}

// An empty optional means cold details or no queue, not an error. The total is given only when it
// is known: after one full run over 100 rows the answer is 40 held of 100. A row that is read but
// marked as pending still counts as held, so held can equal the total while the queue is
// incomplete.
errs::Result<std::optional<ReservationProgress>> OrderCache::ReservationProgressOf(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  auto held = details_.Load(c, pharmacy);
  if (!held) return errs::Fail(apperr::Internal(held.error()));
  if (!*held || !(*held)->pending) return std::nullopt;
  const std::vector<shop::Order>& rows = *(*held)->pending->orders;
  ReservationProgress progress{
      .held = std::count_if(rows.begin(), rows.end(), [](const shop::Order& row) {
        return !clock::IsZero(row.lines_read_at);
      })};
  if ((*held)->pending->total_known) progress.total = static_cast<std::int64_t>(rows.size());
  return progress;
}

}  // namespace kalvento::integrations::shop
