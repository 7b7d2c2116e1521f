// The refresh pass of the partner integration's cached order reads: settle the
// pending marks, list every status under one run budget, read or reuse the
// details of the reservation set and replace both caches in one step. A pass
// that cannot prove the reservation set does not publish half of it: it
// salvages its lists into a reservation queue for the continuation.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/integrations/shop/budget.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_refresh.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

namespace {

// Sent as pageSize and also used by CrawlStatus to spot a short, and so last, page; the two uses
// must stay equal. With the page limit below, one status yields at most 50 * 20 = 1000 rows.
inline constexpr std::int64_t kListingPageSize = 50;
inline constexpr std::int64_t kMaxListingPages = 20;
// A held reservation set younger than this keeps serving while a queue
// salvaged beside it is read.
inline constexpr std::chrono::hours kClaimLifetime{1};

}  // namespace

// Keeps only the error of the outcome. An error here does not mean the caches stayed old: a pass
// whose only failed listing was of a finished status replaces them and still reports that failure.
errs::Result<void> PartnerRefresh::RefreshCachedReads(const ctx::Context& c,
                                                      const tenant::ID& pharmacy) {
  OrderRefreshOutcome outcome = RefreshOrders(c, pharmacy);
  if (outcome.err) return errs::Fail(std::move(outcome.err));
  return {};
}

OrderRefreshOutcome PartnerRefresh::RefreshOrders(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) {
  return RefreshOrdersWithin(c, pharmacy, history_);
}

// Passes are shared by pharmacy alone. The window is not part of the key, so a caller that joins a
// running pass receives the outcome of that pass, listed with the window it was started with.
OrderRefreshOutcome PartnerRefresh::RefreshOrdersWithin(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        OrderHistoryWindow window) {
  if (auto ok = RequireTenant(cache_.owner(), pharmacy); !ok) return {.err = ok.error()};
  auto shared = refresh_.Do(
      c, pharmacy.String(), [&](const ctx::Context& fc) -> errs::Result<OrderRefreshOutcome> {
        // The pass's error travels inside the outcome rather than as the error of the shared call,
        // so the callers that share it also get its report. Only when the gate itself fails is the
        // outcome replaced by a bare error.
        OrderRefreshOutcome outcome;
        auto ran =
            cache_.gate().RunBackground(fc, [&](const ctx::Context& bc) -> errs::Result<void> {
              outcome = RefreshPass(bc, pharmacy, window);
              return {};
            });
        if (!ran) outcome = {.err = ran.error()};
        return outcome;
      });
  if (!shared) return {.err = shared.error()};
  RememberCoverage(shared->report);
  return std::move(*shared);
}

void PartnerRefresh::RememberCoverage(const OrderRefreshReport& report) {
  // A pass that ended before its first listing has no coverage. Skipping it keeps the last useful
  // report for LastOrderCoverage.
  if (report.coverage.empty()) return;
  sync::MutexLock lock(coverage_mu_);
  coverage_ = report;
}

std::optional<OrderRefreshReport> PartnerRefresh::LastOrderCoverage(
    const tenant::ID& pharmacy) const {
  if (!RequireTenant(cache_.owner(), pharmacy)) return std::nullopt;
  sync::MutexLock lock(coverage_mu_);
  return coverage_;
}

// The order of steps matters: marks are settled and generations read before anything is listed,
// all listings come before the detail reads, and the caches are written once at the end. Each
// early return leaves through the salvage or with both caches as the pass found them.
OrderRefreshOutcome PartnerRefresh::RefreshPass(const ctx::Context& c, const tenant::ID& pharmacy,
                                                OrderHistoryWindow window) {
  if (auto settled = ReconcilePendingOrderChanges(c, pharmacy); !settled) {
    return {.err = settled.error()};
  }
  const clock::Instant now = client_.now()();
  auto held = cache_.details().Load(c, pharmacy);
  if (!held) return {.err = apperr::Internal(held.error())};
  const bool claim_held = held->has_value();
  OrderRefreshBudget budget(client_.pace(), client_.refresh_clock(), &client_.rate());
  // Read before the first listing and handed unchanged to the final write or the salvage, so the
  // write names the state the pass began from and not one reached while it was listing.
  const Generations generations{.lists = cache_.lists().GenerationOf(pharmacy),
                                .details = cache_.details().GenerationOf(pharmacy)};
  auto reuse = PlanDetailReuse(c, pharmacy, now, budget);
  if (!reuse) return {.err = reuse.error()};

  OrderRefreshReport report{.reuse_unproven = reuse->unproven};
  OrderListings listings;
  std::vector<errs::Error> failures;
  bool reservation_missing = false;
  const auto statuses = orders::AllStatuses();
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // Checked before each status, so a cancelled pass stops listing and returns the coverage
    // gathered so far without salvaging.
    if (errs::Error err = c.Err()) return {.report = std::move(report), .err = std::move(err)};
    const orders::Status status = statuses[i];
    // Tells the budget how many statuses still need their first page, so a long listing cannot use
    // up their share. With twelve statuses the first turn passes 11 and the last passes 0.
    budget.PromiseFirstListings(static_cast<std::int64_t>(statuses.size() - 1 - i));
    const OrderHistoryWindow status_window = HistoryWindowIn(status, window);
    // Reload hands back rows only, so the loader reports a cut listing through this captured
    // variable. It is declared inside the loop so that one status's result cannot leak into the
    // next.
    bool truncated = false;
    auto rows = cache_.lists().Reload(
        c, pharmacy, status, [&](const ctx::Context& lc) -> errs::Result<std::vector<shop::Order>> {
          KV_ASSIGN_OR_RETURN(StatusListing listing,
                              CrawlStatus(lc, status, status_window, budget, claim_held));
          truncated = listing.truncated;
          return std::move(listing.rows);
        });
    OrderCoverage entry{.status = status, .window_days = status_window.days()};
    // A failed listing does not end the pass. Its error is collected and the status gets no entry
    // in the listings; only a status that reserves stock makes the reservation set impossible to
    // prove.
    if (!rows) {
      failures.push_back(rows.error());
      reservation_missing |= IsStockReserving(status);
    } else {
      entry.loaded = true;
      entry.orders = static_cast<std::int64_t>(rows->size());
      entry.oldest_created_at = OldestCreatedAt(*rows);
      entry.truncated = truncated;
      // The detail reads start only after the loop, so their cost is announced here, before the
      // following listings spend the budget. It must also come before the rows are moved away
      // below.
      if (IsStockReserving(status)) budget.PromiseDetails(reuse->FreshRows(status, *rows));
      listings[status.code()] = std::move(*rows);
    }
    report.coverage.push_back(entry);
  }
  if (errs::Error err = c.Err()) return {.report = std::move(report), .err = std::move(err)};
  errs::Error joined = errs::Join(failures);
  // With a reservation listing missing, no detail read could complete the set, so the pass goes
  // straight to the salvage without spending requests on details.
  if (reservation_missing) {
    return WithoutItsClaim(c, pharmacy, generations, listings, now, std::move(report), joined);
  }
  const bool complete = ReservationCoverageComplete(report.coverage);
  auto details = LoadDetailSnapshot(c, pharmacy, listings, now, budget, *reuse, complete);
  errs::Error unproven;
  // Two things can leave the set unproven: the details could not all be settled, or they could but
  // a reservation listing was incomplete. The first supplies its own error and takes precedence.
  if (!details) {
    unproven = details.error();
  } else if (!complete) {
    unproven = apperr::New("data.reservations_incomplete");
  }
  if (unproven) {
    return WithoutItsClaim(c, pharmacy, generations, listings, now, std::move(report),
                           errs::Join({joined, unproven}));
  }
  if (auto stored = cache_.ReplaceOrderCaches(c, pharmacy, generations.lists, generations.details,
                                              listings, *details);
      !stored) {
    return {.report = std::move(report),
            .err = errs::Join({joined, apperr::Internal(stored.error())})};
  }
  report.replaced = true;
  // The joined error may be set although the caches were replaced, namely when a status that
  // reserves no stock failed to list. Callers have to look at the report's replaced flag as well
  // as the error.
  return {.report = std::move(report), .err = joined};
}

// Ends a pass that cannot publish a proven set. The original failure is always kept in the
// outcome, joined with any error of the salvage; a cancelled pass skips the salvage and returns
// the cancellation.
OrderRefreshOutcome PartnerRefresh::WithoutItsClaim(
    const ctx::Context& c, const tenant::ID& pharmacy, Generations generations,
    OrderListings& listings, clock::Instant now, OrderRefreshReport report, errs::Error failure) {
  if (errs::Error err = c.Err()) return {.report = std::move(report), .err = std::move(err)};
  Salvage salvage = SalvageListings(c, pharmacy, generations, listings, now, report.coverage);
  report.salvaged = salvage.salvaged;
  return {.report = std::move(report), .err = errs::Join({std::move(failure), salvage.err})};
}

PartnerRefresh::Salvage PartnerRefresh::SalvageListings(
    const ctx::Context& c, const tenant::ID& pharmacy, Generations generations,
    OrderListings& listings, clock::Instant now, const std::vector<OrderCoverage>& coverage) {
  if (listings.empty()) return {};
  auto held = cache_.details().Read(c, pharmacy);
  if (!held) return {};
  // The comparison is strict: a set 59 minutes old still stands, one exactly an hour old does not.
  // A set without a fetch time counts as standing.
  const bool claim_stands = held->has_value() && (clock::IsZero((*held)->fetched_at) ||
                                                  now - (*held)->fetched_at < kClaimLifetime);
  if (claim_stands) {
    // The proven set keeps serving; only the queue beside it is new, and
    // the new lists wait until the queue proves them.
    OrderDetailSnapshot kept = std::move(**held);
    kept.pending = ReservationQueueOf(listings, now, coverage);
    // ReplaceOrderCaches takes lists and details together, so the lists already cached are read
    // and written back beside the new queue. A status that was not cached stays absent instead of
    // turning into an empty list.
    OrderListings cached;
    for (orders::Status status : orders::AllStatuses()) {
      auto rows = cache_.lists().Read(c, pharmacy, status);
      if (!rows) return {.err = apperr::Internal(rows.error())};
      if (*rows) cached[status.code()] = std::move(**rows);
    }
    if (auto stored = cache_.ReplaceOrderCaches(c, pharmacy, generations.lists, generations.details,
                                                cached, kept);
        !stored) {
      return {.err = apperr::Internal(stored.error())};
    }
    // The salvaged flag stays false on this path, because the newly listed rows were not
    // published; it is set only when they are.
    return {};
  }
  // Here the new lists go out with an empty set marked incomplete, so readers of the reservation
  // set get a cold answer rather than mistaking the empty vector for no reservations.
  OrderDetailSnapshot withheld{.orders = std::vector<shop::Order>{},
                               .reservation_numbers = std::vector<std::string>{},
                               .fetched_at = now,
                               .reservations_complete = false,
                               .pending = ReservationQueueOf(listings, now, coverage)};
  if (auto stored = cache_.ReplaceOrderCaches(c, pharmacy, generations.lists, generations.details,
                                              listings, withheld);
      !stored) {
    return {.err = apperr::Internal(stored.error())};
  }
  return {.salvaged = true};
}

errs::Result<PartnerRefresh::StatusListing> PartnerRefresh::CrawlStatus(const ctx::Context& c,
                                                                        orders::Status status,
                                                                        OrderHistoryWindow window,
                                                                        OrderRefreshBudget& budget,
                                                                        bool claim_held) const {
  // Computed once per status, so all its pages share one lower bound. Statuses listed later in a
  // pass may get a slightly later bound than the first ones.
  const clock::Instant since = window.Since(client_.now()());
  StatusListing out;
  for (std::int64_t page = 1; page <= kMaxListingPages; ++page) {
    // The first page of a status has its own gate. Further pages pass a different one when the
    // status reserves stock and a detail snapshot is already held than in the remaining cases.
    errs::Result<void> gate = page == 1 ? budget.BeforeListing(c)
                              : claim_held && IsStockReserving(status)
                                  ? budget.BeforeReservationContinuation(c)
                                  : budget.BeforeContinuation(c);
    if (!gate) {
      // Running into the listing reserve is not a failure: the rows read so far are returned and
      // marked truncated. Other errors, such as a cancellation, fail the listing and drop its
      // rows.
      if (!errs::Is(gate.error(), kErrListingReserve)) return errs::Fail(gate.error());
      out.truncated = true;
      return out;
    }
    KV_ASSIGN_OR_RETURN(partneranswer::ListPage answer, client_.OrdersPage(c, status, page, since));
    const auto got = static_cast<std::int64_t>(answer.rows.size());
    for (shop::Order& row : answer.rows) out.rows.push_back(std::move(row));
    // Without a usable page count only a short page proves the end, so 100 rows take a third,
    // empty page. With a page count of 2 the listing ends after the second.
    if (got < kListingPageSize || (answer.page_count >= 1 && page >= answer.page_count)) {
      return out;
    }
  }
  // Reached after twenty full pages with no proof of an end, so even exactly 1000 rows count as
  // truncated when the answers carried no page count.
  out.truncated = true;
  return out;
}

errs::Result<partneranswer::ListPage> PartnerClient::OrdersPage(const ctx::Context& c,
                                                                orders::Status status,
                                                                std::int64_t page,
                                                                clock::Instant since) const {
  urlx::Values query;
  query.Set("page", std::to_string(page));
  query.Set("pageSize", std::to_string(kListingPageSize));
  query.Set("reservationStatus", std::string(status.String()));
  // A zero instant means no history limit, and the parameter is then left out altogether.
  if (!clock::IsZero(since)) query.Set("updatedSince", clock::FormatRFC3339(since));
  jsonx::Value data;
  KV_TRY(Call(c, "GET", "/orders", &query, nullptr, &data));
  KV_ASSIGN_OR_RETURN(partneranswer::ListPage answer,
                      partneranswer::ReadListAnswer(data, page, kListingPageSize));
  // A row of another status than was asked for breaks the listing's promise.
  for (const shop::Order& row : answer.rows) {
    if (row.status != status.String()) return errs::Fail(partneranswer::Refused());
  }
  return answer;
}

}  // namespace kalvento::integrations::shop
