/*
 * Drives the budget with a hand-moved clock and a pace that records its waits, so deadlines and
 * pauses are tested without sleeping. A test brings the ledger into a cold, warm or refused state,
 * moves the clock, and asks a gate or Affords. Since gates change the counts and the hand-out
 * time, the order of calls within a test matters.
 */
#include "internal/integrations/shop/budget.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/integrations/shop/partner_test_support.h"

namespace kalvento::integrations::shop::budgettest {
namespace {

using partnertest::TestClock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

const ctx::Context kBackground = ctx::Background();

// A pace that moves the test clock instead of sleeping.
struct Pacer {
  TestClock clock;
  std::vector<nanoseconds> waits{};
  // The returned function keeps a pointer to this Pacer, so the Pacer must outlive the budget that
  // holds it. A cancelled context fails before the wait is recorded or the clock is moved.
  WaitFunc Func() {
    return [this](const ctx::Context& c, nanoseconds d) -> errs::Result<void> {
      if (errs::Error err = c.Err()) return errs::Fail(err);
      waits.push_back(d);
      clock.Advance(d);
      return {};
    };
  }
};

// Four readings of a roomy window end the ledger's cold state.
void Warm(shoprate::Ledger& ledger, clock::Instant at) {
  for (int i = 0; i < 4; ++i) ledger.Observe({1000, 900, seconds(60), at, true});
}

TEST(OrderRefreshBudgetTest, CapsRequestsAndListings) {
  TestClock clock(partnertest::Start());
  Pacer pace{clock};
  OrderRefreshBudget budget(pace.Func(), clock.Func(), nullptr);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(budget.BeforeListing(kBackground)) << i;
  EXPECT_TRUE(partnertest::HasCode(budget.BeforeListing(kBackground),
                                   apperr::Code("data.run_budget_spent")));
  // The 20 listings were requests too, so 40 more reach the cap of 60.
  for (int i = 20; i < 60; ++i) ASSERT_TRUE(budget.BeforeRequest(kBackground)) << i;
  EXPECT_EQ(budget.Remaining(), 0);
  EXPECT_TRUE(partnertest::HasCode(budget.BeforeRequest(kBackground),
                                   apperr::Code("data.run_budget_spent")));
  EXPECT_EQ(budget.total(), 60);
  EXPECT_EQ(budget.listing(), 20);
}

TEST(OrderRefreshBudgetTest, ContinuationKeepsTheListingsStillOwed) {
  TestClock clock(partnertest::Start());
  Pacer pace{clock};
  OrderRefreshBudget budget(pace.Func(), clock.Func(), nullptr);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(budget.BeforeListing(kBackground));
  // Nine used, eleven owed and one more make 21, above the cap of 20. Both kinds of continuation
  // check this, but a plain listing does not, since it is what the reserve is kept for. The
  // refused calls count nothing, hence 10 at the end.
  budget.PromiseFirstListings(11);
  auto r = budget.BeforeContinuation(kBackground);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), kErrListingReserve));
  EXPECT_FALSE(budget.BeforeReservationContinuation(kBackground));
  EXPECT_TRUE(budget.BeforeListing(kBackground));
  EXPECT_EQ(budget.listing(), 10);
}

TEST(OrderRefreshBudgetTest, ContinuationHoldsBackPromisedDetails) {
  TestClock clock(partnertest::Start());
  Pacer pace{clock};
  OrderRefreshBudget budget(pace.Func(), clock.Func(), nullptr);
  // 25 and 25 would be 50 and are held at 40; a negative promise changes nothing.
  budget.PromiseDetails(25);
  budget.PromiseDetails(25);
  EXPECT_EQ(budget.owed_details(), 40);
  budget.PromiseDetails(-3);
  EXPECT_EQ(budget.owed_details(), 40);
  budget.PromiseFirstListings(-1);
  EXPECT_EQ(budget.owed(), 0);
  // A cold ledger forecasts 41 requests at 45.1 s; with the margin that
  // fits 75 s, not 45 s.
  EXPECT_TRUE(budget.BeforeContinuation(kBackground));
  // These 30 s also become the slowest request, so 41 requests are now put at 1230 s. The
  // reservation continuation has to afford just one: 30 s plus the 4 s margin fits into the
  // roughly 45 s left.
  clock.Advance(seconds(30));
  auto r = budget.BeforeContinuation(kBackground);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), kErrListingReserve));
  EXPECT_TRUE(budget.BeforeReservationContinuation(kBackground));
}

TEST(OrderRefreshBudgetTest, AffordsCountsTheSlowestRequest) {
  TestClock clock(partnertest::Start());
  Pacer pace{clock};
  shoprate::Ledger ledger;
  Warm(ledger, clock.Now());
  OrderRefreshBudget budget(pace.Func(), clock.Func(), &ledger);
  ASSERT_TRUE(budget.BeforeRequest(kBackground));
  clock.Advance(seconds(10));
  // Called by hand because no further gate runs here to book the time. Affords itself books
  // nothing, so the slowest request stays at 10 s when the clock moves on by 2 s.
  budget.Charge();
  EXPECT_EQ(budget.slowest(), seconds(10));
  // 65 s remain: 6 x 10 s + 4 s fits; at 63 s it does not.
  EXPECT_TRUE(budget.Affords(6));
  clock.Advance(seconds(2));
  EXPECT_FALSE(budget.Affords(6));
  EXPECT_TRUE(budget.Affords(0));
}

// No request is handed out, so the slowest time is zero and the ledger's forecast alone decides.
// Warm, 4 s before the deadline just covers the margin, and 3.9 s does not. Cold, the forecast for
// one request adds more than 1 s, so 5 s is too little and 5.1 s is enough.
TEST(OrderRefreshBudgetTest, AffordsNearTheDeadline) {
  struct Case {
    const char* name;
    bool warm;
    nanoseconds before_deadline;
    bool want;
  };
  const std::vector<Case> cases = {
      {"warm, 5 s", true, seconds(5), true},
      {"warm, 4 s", true, seconds(4), true},
      {"warm, 3.9 s", true, milliseconds(3900), false},
      {"cold, 5 s", false, seconds(5), false},
      {"cold, 5.1 s", false, milliseconds(5100), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClock clock(partnertest::Start());
    Pacer pace{clock};
    shoprate::Ledger ledger;
    if (c.warm) Warm(ledger, clock.Now());
    OrderRefreshBudget budget(pace.Func(), clock.Func(), &ledger);
    clock.Advance(kRunDeadline - c.before_deadline);
    // Warmed again after the jump, so that the forecast rests on readings from this moment and not
    // from the start of the run.
    if (c.warm) Warm(ledger, clock.Now());
    EXPECT_EQ(budget.Affords(1), c.want);
  }
}

TEST(OrderRefreshBudgetTest, PacesByTheLedgerAndStopsWithTheContext) {
  TestClock clock(partnertest::Start());
  Pacer pace{clock};
  shoprate::Ledger ledger;
  Warm(ledger, clock.Now());
  ledger.Refused(clock.Now(), seconds(20), true);
  OrderRefreshBudget budget(pace.Func(), clock.Func(), &ledger);
  ASSERT_TRUE(budget.BeforeRequest(kBackground));
  ASSERT_EQ(pace.waits.size(), 1u);
  EXPECT_EQ(pace.waits[0], seconds(20));

  // A new refusal is needed to create a gap: the budget leaves the context to the pace, which is
  // not called when there is nothing to wait for. The failed wait must not count, so the total
  // stays at 1.
  ledger.Refused(clock.Now(), seconds(10), true);
  auto [cancelled, cancel] = ctx::WithCancel(kBackground);
  cancel();
  auto r = budget.BeforeRequest(cancelled);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), ctx::kCanceled));
  EXPECT_EQ(budget.total(), 1);
}

TEST(OrderRefreshBudgetTest, DefaultWaitEndsWithTheContext) {
  EXPECT_TRUE(WaitFor(kBackground, nanoseconds{0}));
  EXPECT_TRUE(WaitFor(kBackground, milliseconds(1)));
  auto [cancelled, cancel] = ctx::WithCancel(kBackground);
  cancel();
  // A cancelled context fails even a wait of no length, and it must end a long one without sitting
  // out the 30 s.
  EXPECT_FALSE(WaitFor(cancelled, nanoseconds{-1}));
  EXPECT_FALSE(WaitFor(cancelled, seconds(30)));
}

}  // namespace
}  // namespace kalvento::integrations::shop::budgettest
