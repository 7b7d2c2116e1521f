/*
 * Runs the refresh pass against a simulated shop platform and checks it from three sides: the
 * returned report, the caches afterwards and the requests the platform logged. A test opens the
 * fixture with a set of orders, may install a hook that fails or holds back chosen requests, and
 * then starts one or more passes. Time comes from a test clock, which the tests advance to age a
 * snapshot and which the request pacing moves while it waits. The cases cover complete, failed,
 * truncated and cancelled passes, callers that share one, and the settling of pending marks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/orders/order_number.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_test_support.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop {
namespace passtest {

namespace orders = domain::orders;
using partnertest::HasCode;
using partnertest::PlatformOrder;

// The listing requests of a pass: status word and query, in order.
struct Listing {
  std::string status;
  urlx::Values query;
};

class RefreshPassTest : public partnertest::OrdersPlatformTest {
 protected:
  std::vector<Listing> Listings() const {
    std::vector<Listing> out;
    for (const shoptest::Logged& r : platform_->Requests()) {
      if (r.method != "GET" || r.path != std::string(shoptest::kPrefix) + "/orders") continue;
      urlx::Values q = urlx::ParseQuery(r.query).first;
      // A GET on the orders path without this parameter is not a status listing and would distort
      // the counts.
      if (!q.Has("reservationStatus")) continue;
      // Braced initialisers are evaluated left to right, so the status is read before the query is
      // moved from.
      out.push_back({q.Get("reservationStatus"), std::move(q)});
    }
    return out;
  }
  int ListingCount(std::string_view status) const {
    int n = 0;
    for (const Listing& l : Listings()) n += l.status == status;
    return n;
  }
  // Fails every listing of the status with the platform's 503.
  void FailListing(std::string status) {
    // The status is captured by value because the hook runs long after this helper has returned.
    platform_->SetHook([status](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
      // The word must be followed by another parameter or end the query. A plain substring search
      // would also hit a longer status that merely starts with the same letters.
      if (r.query.find("reservationStatus=" + status + "&") == std::string::npos &&
          !r.query.ends_with("reservationStatus=" + status)) {
        return std::nullopt;
      }
      return shoptest::Override{.status = 503, .unhandled = true};
    });
  }
  // Every status but the given one is listed, loaded, in canonical order.
  static void ExpectCoverageOfAll(const OrderRefreshReport& report) {
    // Checks only the number and the order of the entries; whether a status loaded is left to the
    // caller. The fatal assertion leaves this helper at once, which keeps the indexing below
    // within bounds.
    ASSERT_EQ(report.coverage.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(report.coverage[i].status, orders::AllStatuses()[i]);
    }
  }
};

TEST_F(RefreshPassTest, ListsEveryStatusAndSalvagesASetTooLargeToProve) {
  // 120 reserving orders can all be listed, but their details do not fit into one run. The error
  // thus comes from the detail step, although no status is missing or truncated.
  std::vector<Order> shop = Orders("N", 120, "new");
  shop.push_back(PlatformOrder("C-1", "complete"));
  Open(shop);
  const OrderRefreshOutcome out = partner_.refresh->RefreshOrders(c_, owner_);
  EXPECT_TRUE(apperr::HasCode(out.err, "data.reservations_incomplete"));
  ExpectCoverageOfAll(out.report);
  const OrderCoverage& fresh = out.report.coverage[0];
  EXPECT_TRUE(fresh.loaded);
  EXPECT_EQ(fresh.orders, 120);
  EXPECT_FALSE(fresh.truncated);
  EXPECT_EQ(fresh.oldest_created_at, partnertest::Start() - std::chrono::hours(2));
  EXPECT_TRUE(out.report.Missing().empty());
  EXPECT_TRUE(out.report.Truncated().empty());
  EXPECT_FALSE(out.report.replaced);
  EXPECT_TRUE(out.report.salvaged);

  // 50, 50 and 20 rows: the short third page ends the listing.
  std::vector<std::string> pages;
  for (const Listing& l : Listings()) {
    if (l.status == "new") pages.push_back(l.query.Get("page"));
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"1", "2", "3"}));
  // One row is already a short page, so this status costs a single request.
  EXPECT_EQ(ListingCount("complete"), 1);

  // The new lists are published; the reservation set is left to the queue.
  EXPECT_EQ(HeldList(orders::kStatusNew).size(), 120u);
  EXPECT_TRUE(HasCode(partner_.cache->LocalReservationOrders(c_, owner_), "data.snapshot_cold"));
  auto progress = partner_.cache->ReservationProgressOf(c_, owner_);
  ASSERT_TRUE(progress && *progress);
  EXPECT_EQ((*progress)->total, 120);
  // Details read before the pass gave up are not lost: the queue counts as held exactly as many
  // orders as detail requests were made.
  EXPECT_EQ((*progress)->held, static_cast<std::int64_t>(DetailReads().size()));
  EXPECT_EQ(partner_.refresh->LastOrderCoverage(owner_), out.report);
  // The cache belongs to one pharmacy, and asking for another yields nothing rather than the
  // owner's report.
  EXPECT_FALSE(partner_.refresh->LastOrderCoverage(tenant::MustParse("apotheke-nord")));
}

TEST_F(RefreshPassTest, TheHistoryWindowNarrowsOnlyTheFinishedStatuses) {
  Open({PlatformOrder("A-1", "confirmed"), PlatformOrder("A-2", "complete")});
  const OrderRefreshOutcome windowed =
      partner_.refresh->RefreshOrdersWithin(c_, owner_, OrderHistoryDays(30));
  ASSERT_FALSE(windowed.err) << windowed.err.Message();
  EXPECT_TRUE(windowed.report.replaced);
  for (const OrderCoverage& entry : windowed.report.coverage) {
    // Finished statuses carry the requested 30 days. The others report 0, meaning no limit,
    // because an old order may still reserve stock.
    EXPECT_EQ(entry.window_days, entry.status.IsTerminal() ? 30 : 0) << entry.status;
  }
  const std::vector<Listing> listings = Listings();
  ASSERT_EQ(listings.size(), 12u);
  for (const Listing& l : listings) {
    const bool finished = l.status == "complete" || l.status == "canceled";
    EXPECT_EQ(l.query.Has("updatedSince"), finished) << l.status;
    if (finished) {
      // Thirty days before the listing, which the pacing may have delayed.
      auto since = clock::ParseRFC3339(l.query.Get("updatedSince"));
      ASSERT_TRUE(since);
      // CrawlStatus takes the time afresh for each status, so the bound is a range: no earlier
      // than the test's start less 30 days, no later than the present clock less 30 days.
      EXPECT_GE(*since, partnertest::Start() - std::chrono::days(30));
      EXPECT_LE(*since, clock_.Now() - std::chrono::days(30));
    }
  }

  // Without clearing the log, the listings of the windowed pass, which do carry the parameter,
  // would fail the check on the full pass.
  platform_->ClearRequests();
  const OrderRefreshOutcome full =
      partner_.refresh->RefreshOrdersWithin(c_, owner_, OrderHistoryDays(0));
  ASSERT_FALSE(full.err) << full.err.Message();
  for (const Listing& l : Listings()) EXPECT_FALSE(l.query.Has("updatedSince")) << l.status;
  EXPECT_EQ(HeldList(orders::kStatusComplete).size(), 1u);
}

TEST_F(RefreshPassTest, AFailedListingOfAFinishedStatusStillReplaces) {
  Open({PlatformOrder("A-1", "confirmed"), PlatformOrder("A-2", "canceled")});
  // Cancelled orders reserve no stock, so this failure must not block the reservation set. The
  // pass reports the error and still replaces the caches.
  FailListing("canceled");
  const OrderRefreshOutcome out = partner_.refresh->RefreshOrders(c_, owner_);
  EXPECT_TRUE(apperr::HasCode(out.err, "partner.upstream"));
  EXPECT_TRUE(out.report.replaced);
  EXPECT_EQ(out.report.Missing(), (std::vector<orders::Status>{orders::kStatusCanceled}));
  auto set = partner_.cache->LocalReservationOrders(c_, owner_);
  ASSERT_TRUE(set) << set.error().Message();
  EXPECT_EQ(set->size(), 1u);
  // The failed status has no list after the replacement. It must answer as cold, since an empty
  // list would claim that there are no cancelled orders.
  EXPECT_TRUE(HasCode(partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusCanceled, {}),
                      "data.snapshot_cold"));
}

// The same failure is run on both sides of the one-hour claim lifetime. After 20 minutes the held
// set goes on serving; after two hours the new lists take its place.
TEST_F(RefreshPassTest, AFailedReservationListingSalvagesBesideAFreshClaimOrInItsPlace) {
  struct Case {
    std::chrono::minutes age;
    bool salvaged;
  };
  for (const Case& tc :
       {Case{std::chrono::minutes(20), false}, Case{std::chrono::hours(2), true}}) {
    SCOPED_TRACE(tc.age.count());
    Open({PlatformOrder("A-1", "confirmed"), PlatformOrder("A-2", "inprocess")});
    ASSERT_FALSE(partner_.refresh->RefreshOrders(c_, owner_).err);
    // Changes the order on the platform without the cache's knowledge, so the old lists show A-2
    // as in process and the new ones as ready for pickup. That difference reveals which lists
    // survived.
    ASSERT_TRUE(platform_->simulator().SetStatus(c_, owner_, "A-2",
                                                 StatusWrite{.to = orders::kStatusPickupReady}));
    clock_.Advance(tc.age);
    FailListing("confirmed");
    const OrderRefreshOutcome out = partner_.refresh->RefreshOrders(c_, owner_);
    EXPECT_TRUE(apperr::HasCode(out.err, "partner.upstream"));
    EXPECT_FALSE(out.report.replaced);
    EXPECT_EQ(out.report.salvaged, tc.salvaged);

    auto details = partner_.cache->details().Load(c_, owner_);
    ASSERT_TRUE(details && *details);
    ASSERT_TRUE((*details)->pending);
    // The confirmed listing failed, so the queue cannot know how many reservations there are. It
    // holds one order, A-2, because A-1 would have come from the failed listing.
    EXPECT_FALSE((*details)->pending->total_known);
    EXPECT_EQ((*details)->pending->orders->size(), 1u);
    if (tc.salvaged) {
      // The new lists are out; the reservation set waits for the queue.
      EXPECT_EQ(HeldList(orders::kStatusPickupReady).size(), 1u);
      EXPECT_FALSE((*details)->reservations_complete);
      EXPECT_TRUE(
          HasCode(partner_.cache->LocalReservationOrders(c_, owner_), "data.snapshot_cold"));
    } else {
      // The claim still stands with its lists; only the queue is new.
      EXPECT_EQ(HeldList(orders::kStatusInProcess).size(), 1u);
      EXPECT_TRUE(HeldList(orders::kStatusPickupReady).empty());
      auto set = partner_.cache->LocalReservationOrders(c_, owner_);
      ASSERT_TRUE(set) << set.error().Message();
      // Both orders of the first pass, A-1 and A-2, are still served, although the second pass
      // could not list A-1.
      EXPECT_EQ(set->size(), 2u);
    }
  }
}

TEST_F(RefreshPassTest, ATruncatedReservationListingSalvages) {
  // 600 rows would need twelve full pages. The budget holds back requests for the other statuses,
  // so the listing is cut before its end.
  Open(Orders("N", 600, "new"));
  const OrderRefreshOutcome out = partner_.refresh->RefreshOrders(c_, owner_);
  EXPECT_TRUE(apperr::HasCode(out.err, "data.reservations_incomplete"));
  EXPECT_EQ(out.report.Truncated(), (std::vector<orders::Status>{orders::kStatusNew}));
  EXPECT_TRUE(out.report.coverage[0].loaded);
  // The statuses still to come keep their first pages.
  EXPECT_EQ(Listings().size(), static_cast<std::size_t>(out.report.coverage[0].orders / 50 + 11));
  EXPECT_TRUE(out.report.salvaged);
  auto progress = partner_.cache->ReservationProgressOf(c_, owner_);
  ASSERT_TRUE(progress && *progress);
  // A truncated listing proves no total, so the progress reports none instead of the number of
  // rows seen so far.
  EXPECT_FALSE((*progress)->total);
}

TEST_F(RefreshPassTest, AListingStopsAfterTwentyPages) {
  // One row more than twenty pages of 50 can carry, so the last row is never fetched.
  Open(Orders("H", 1001, "onhold_other"));
  OrderRefreshBudget budget = Budget();
  bool truncated = false;
  // Calls the crawl directly with a budget of its own, so that the page limit ends the listing and
  // not the share reserved for other statuses.
  auto rows =
      PartnerProbe::CrawlStatus(*partner_.refresh, orders::kStatusOnHoldOther, budget, &truncated);
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows, 1000u);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(ListingCount("onhold_other"), 20);
}

TEST_F(RefreshPassTest, InvalidatingDuringAPassCancelsItAndStoresNothing) {
  Open({PlatformOrder("A-1", "confirmed")});
  auto listing = std::make_shared<std::atomic<bool>>(false);
  auto invalidation_done = std::make_shared<std::atomic<bool>>(false);
  // The first listing is answered only once the invalidation has cancelled
  // the pass and waits for the gate.
  platform_->SetHook([listing, invalidation_done, cache = partner_.cache](
                         const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    // Only the first listing is held back. Other requests are answered by the left side of the
    // condition and never set the flag, so the flag proves that a listing is in flight.
    if (r.query.find("reservationStatus") == std::string::npos || listing->exchange(true)) {
      return std::nullopt;
    }
    // The pass may also end on the cancellation alone, before the
    // invalidation ever waits.
    while (cache->gate().waiting() == 0 && !invalidation_done->load()) {
      std::this_thread::yield();
    }
    return std::nullopt;
  });
  auto pass =
      std::async(std::launch::async, [&] { return partner_.refresh->RefreshOrders(c_, owner_); });
  while (!listing->load()) std::this_thread::yield();
  // Starts only once the first listing has reached the hook, so the invalidation meets a running
  // pass and not one that has yet to begin.
  auto invalidated = partner_.cache->InvalidateOrders(c_, owner_);
  invalidation_done->store(true);
  const OrderRefreshOutcome out = pass.get();
  EXPECT_TRUE(invalidated) << invalidated.error().Message();
  EXPECT_TRUE(errs::Is(out.err, ctx::kCanceled)) << out.err.Message();
  EXPECT_FALSE(out.report.replaced);
  // No write at all may happen, not even a salvage: a cancelled pass must not bring back what the
  // invalidation removed.
  EXPECT_EQ(store_->calls("ReplaceOrderSnapshots"), 0);
  EXPECT_TRUE(HasCode(partner_.cache->OrdersByStatus(c_, owner_, orders::kStatusConfirmed, {}),
                      "data.snapshot_cold"));
}

TEST_F(RefreshPassTest, CallersDuringAPassShareItsOutcome) {
  Open({PlatformOrder("A-1", "confirmed"), PlatformOrder("A-2", "canceled")});
  std::atomic<bool> once{false};
  std::future<errs::Result<void>> refresh;
  std::future<errs::Result<void>> continuation;
  platform_->SetHook([&](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    if (r.query.find("reservationStatus=canceled") != std::string::npos) {
      return shoptest::Override{.status = 503, .unhandled = true};
    }
    // The exchange lets only one listing start the two extra callers; without it, each later
    // listing would launch them again.
    if (r.query.find("reservationStatus") == std::string::npos || once.exchange(true)) {
      return std::nullopt;
    }
    // Both callers start while the hook holds the first listing open. It is released only when
    // three holders are counted, the original caller and these two, so neither can arrive after
    // the pass has ended.
    refresh = std::async(std::launch::async,
                         [&] { return partner_.refresh->RefreshCachedReads(c_, owner_); });
    continuation = std::async(std::launch::async,
                              [&] { return partner_.refresh->ContinueReservations(c_, owner_); });
    while (PartnerProbe::RefreshHolders(*partner_.refresh, owner_) < 3) std::this_thread::yield();
    return std::nullopt;
  });
  auto first = partner_.refresh->RefreshCachedReads(c_, owner_);
  // The failing cancelled listing gives the pass a recognisable error, which the two waiters must
  // then receive as well.
  ASSERT_FALSE(first);
  EXPECT_TRUE(apperr::HasCode(first.error(), "partner.upstream"));
  for (std::future<errs::Result<void>>* waiter : {&refresh, &continuation}) {
    ASSERT_TRUE(waiter->valid());
    auto r = waiter->get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), first.error().Message());
  }
  // Three callers but one request for each of these statuses: the outcome was shared and the pass
  // not repeated.
  EXPECT_EQ(ListingCount("new"), 1);
  EXPECT_EQ(ListingCount("canceled"), 1);
}

TEST_F(RefreshPassTest, AFailedReconciliationKeepsTheLastCoverage) {
  Open({PlatformOrder("A-1", "confirmed")});
  const OrderRefreshOutcome first = partner_.refresh->RefreshOrders(c_, owner_);
  ASSERT_FALSE(first.err);
  // Empties the caches first, so the next pass has to go to the store, where the hook makes it
  // fail.
  ASSERT_TRUE(partner_.cache->InvalidateOrders(c_, owner_));
  store_->set_hook([](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    if (op == "LoadOrderDetailSnapshot") return errs::Fail(errs::New("database is away"));
    return {};
  });
  const OrderRefreshOutcome second = partner_.refresh->RefreshOrders(c_, owner_);
  EXPECT_TRUE(apperr::HasCode(second.err, "internal.error"));
  // The pass failed before its first listing, so its report is empty and must not displace the
  // coverage remembered from the first pass.
  EXPECT_TRUE(second.report.coverage.empty());
  EXPECT_EQ(partner_.refresh->LastOrderCoverage(owner_), first.report);
}

TEST_F(RefreshPassTest, AMarkCarriedOntoItsTargetIsSettledByTheNextPass) {
  Open({PlatformOrder("A-1", "delivered"), PlatformOrder("A-2", "confirmed")});
  // A change to delivered whose confirmation never came, after a pass
  // carried its mark onto the listed row that already shows delivered.
  Order carried = PlatformOrder("A-1", "delivered");
  // Puts A-1 into a state where row and target already agree but the mark is still set. Nothing is
  // left to change, yet the mark has to be settled.
  SetPendingMark(carried, true, orders::kStatusDelivered);
  StoreCaches(ListingsOf({carried, PlatformOrder("A-2", "confirmed")}),
              OrderDetailSnapshot{.orders = std::vector<Order>{PlatformOrder("A-2", "confirmed")},
                                  .reservation_numbers = std::vector<std::string>{"A-2"},
                                  .fetched_at = clock_.Now(),
                                  .reservations_complete = true});
  // The stored snapshot is complete and fresh, so the cold answer comes from the pending mark on
  // A-1, even though that order is not part of the set.
  EXPECT_TRUE(HasCode(partner_.cache->LocalReservationOrders(c_, owner_), "data.snapshot_cold"));

  clock_.Advance(std::chrono::minutes(5));
  ASSERT_FALSE(partner_.refresh->RefreshOrders(c_, owner_).err);
  EXPECT_FALSE(HeldList(orders::kStatusDelivered).at(0).status_pending);
  auto set = partner_.cache->LocalReservationOrders(c_, owner_);
  ASSERT_TRUE(set) << set.error().Message();
  EXPECT_EQ(set->size(), 1u);

  orders::WriteOptions options;
  // The write expects the order to be in delivered. With the mark settled it goes through, and the
  // cache is not left pending again.
  options.from = orders::kStatusDelivered;
  auto changed = partner_.orders->SetStatus(c_, owner_, *orders::ParseOrderNumber("A-1"),
                                            orders::kStatusComplete, options);
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_TRUE(changed->updated);
  EXPECT_FALSE(changed->cache_pending);
}

TEST_F(RefreshPassTest, PassesKeepWithinTheAllowanceOfSixtyRequestsAMinute) {
  // Twelve listings a pass make 36 requests over three passes; other reads, such as the details of
  // the confirmed orders, have to carry the total past sixty.
  std::vector<Order> shop = Orders("R", 30, "confirmed");
  for (Order& o : Orders("D", 10, "delivered")) shop.push_back(std::move(o));
  Open(shop, 60);
  const clock::Instant start = clock_.Now();
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    const OrderRefreshOutcome out = partner_.refresh->RefreshOrders(c_, owner_);
    EXPECT_FALSE(out.err) << out.err.Message();
    EXPECT_TRUE(out.report.replaced);
  }
  // More than one window's worth went out; the pacing waited on the test
  // clock instead of running into the platform's refusal.
  EXPECT_GT(platform_->Requests().size(), 60u);
  // The test never advances the clock itself, so any time that passed was spent waiting for the
  // allowance.
  EXPECT_GT(clock_.Now() - start, std::chrono::seconds(0));
}

}  // namespace passtest
}  // namespace kalvento::integrations::shop
