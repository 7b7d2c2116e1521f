/*
 * Drives LoadDetailSnapshot against a scripted platform and checks which detail reads go out, in
 * which order, and what the load leaves in the listings, the snapshot and the budget. The fixture
 * tests open a platform holding some orders, derive the listings from order rows, and pass them in
 * with a refresh budget and a reuse plan. The load writes details into the listings it is given,
 * so a test that loads twice builds them anew. Reads are checked through the platform's request
 * log, refusals through their error code and parameters. The last test asks AskForDetail alone,
 * with only a clock and a budget.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/shop/budget.h"
#include "internal/integrations/shop/detail_load.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_test_support.h"
#include "internal/integrations/shop/reuse.h"
#include "internal/kernel/apperr/params.h"

namespace kalvento::integrations::shop {
namespace {

namespace orders = domain::orders;
using partnertest::HasCode;

std::vector<std::string> Numbers(const std::vector<Order>& rows) {
  std::vector<std::string> out;
  for (const Order& o : rows) out.push_back(o.number);
  return out;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The parameters of the error's fault; none when it has none.
apperr::Params ParamsOf(const errs::Error& err) {
  // Either step may come up empty, an error without a fault or a fault without parameters. Both
  // give empty Params, so a comparison with expected parameters fails instead of reading through
  // nothing.
  std::optional<apperr::Error> fault = apperr::From(err);
  if (!fault || !fault->params()) return {};
  return *fault->params();
}

class LoadDetailSnapshotTest : public partnertest::OrdersPlatformTest {
 protected:
  // A usable plan holding the orders' details, read an hour ago.
  DetailReuse PlanHolding(const std::vector<Order>& held) const {
    // The proof time is now while the read time below lies an hour back, so that a test can tell
    // when a detail was vouched for from when it was read.
    DetailReuse plan{.proven_at = clock_.Now(), .usable = true};
    // Each row is taken by copy, because stamping the read time must not change the orders the
    // caller compares against.
    for (Order row : held) {
      row.lines_read_at = clock_.Now() - std::chrono::hours(1);
      plan.rows.emplace(row.number, std::move(row));
    }
    return plan;
  }
  // The range is half open: from 30 to 40 gives rows[30] up to rows[39]. The index is unchecked,
  // so the upper bound must not pass rows.size().
  static std::vector<std::string> NumbersOf(const std::vector<Order>& rows, std::size_t from,
                                            std::size_t to) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < to; ++i) out.push_back(rows[i].number);
    return out;
  }
};

TEST_F(LoadDetailSnapshotTest, ReadsOnlyWhatItCannotReuseThenExtras) {
  // The 40 confirmed orders make up the reservation set; the 55 delivered ones are extras, read
  // only when optional reads are allowed and the budget has room.
  const std::vector<Order> reserved = Orders("R", 40, "confirmed");
  const std::vector<Order> delivered = Orders("D", 55, "delivered");
  std::vector<Order> all = reserved;
  all.insert(all.end(), delivered.begin(), delivered.end());
  Open(all);
  // The plan holds R-00 to R-29, which leaves R-30 to R-39 as the required reads.
  const DetailReuse plan = PlanHolding({reserved.begin(), reserved.begin() + 30});
  // Lies before the clock's time, so the check on fetched_at shows that the snapshot carries the
  // listing's time and not that of the reads.
  const clock::Instant listed_at = clock_.Now() - std::chrono::seconds(5);

  // Without optional reads only the ten details the plan cannot vouch for.
  OrderListings listings = ListingsOf(all);
  OrderRefreshBudget first = Budget();
  auto required =
      partner_.refresh->LoadDetailSnapshot(c_, owner_, listings, listed_at, first, plan, false);
  ASSERT_TRUE(required) << required.error().Message();
  EXPECT_EQ(DetailReads(), NumbersOf(reserved, 30, 40));
  EXPECT_EQ(Numbers(*required->orders), NumbersOf(reserved, 0, 40));

  // A fresh platform and client, so that the rate ledger starts empty.
  Open(all);
  // The first load has already written details into the old listings; a second run over them would
  // not start from bare rows.
  listings = ListingsOf(all);
  OrderRefreshBudget budget = Budget();
  auto snapshot =
      partner_.refresh->LoadDetailSnapshot(c_, owner_, listings, listed_at, budget, plan, true);
  ASSERT_TRUE(snapshot) << snapshot.error().Message();
  // Ten required reads, then the 50 extras the rest of the budget pays for.
  EXPECT_EQ(DetailReads(), Concat(NumbersOf(reserved, 30, 40), NumbersOf(delivered, 0, 50)));
  // The budget starts at 60 requests: 10 required and 50 extras use it up, so D-50 to D-54 stay
  // unread and are absent from the snapshot.
  EXPECT_EQ(budget.Remaining(), 0);
  EXPECT_EQ(*snapshot->reservation_numbers, NumbersOf(reserved, 0, 40));
  // Reused and read reservations stand together in listing order, ahead of the extras.
  EXPECT_EQ(Numbers(*snapshot->orders),
            Concat(NumbersOf(reserved, 0, 40), NumbersOf(delivered, 0, 50)));
  EXPECT_TRUE(snapshot->reservations_complete);
  EXPECT_EQ(snapshot->fetched_at, listed_at);
  EXPECT_FALSE(snapshot->pending);
  EXPECT_TRUE(ValidateOrderDetailSnapshot(*snapshot));

  // A reused detail is the merged listing row, proven now; a read one
  // carries its read time. The listings got the same lines.
  const Order& reused = (*snapshot->orders)[0];
  EXPECT_EQ(reused.lines, reserved[0].lines);
  EXPECT_EQ(reused.lines_proven_at, plan.proven_at);
  // Reuse moves only the proof time. The read time stays the hour-old one, so the age of the lines
  // is not hidden.
  EXPECT_EQ(reused.lines_read_at, plan.rows.at("R-00").lines_read_at);
  EXPECT_EQ(listings[orders::kStatusConfirmed.code()][0], reused);
  // Index 30 is the first reservation the plan does not hold, hence the first one read from the
  // platform.
  const Order& read = (*snapshot->orders)[30];
  // The partner's clock when the detail came in (pacing moves it on).
  EXPECT_GE(read.lines_read_at, plan.proven_at);
  EXPECT_LE(read.lines_read_at, clock_.Now());
  EXPECT_EQ(listings[orders::kStatusConfirmed.code()][30].lines, reserved[30].lines);
  // Extras are written back to their listing as well; a default Instant would mean that the row
  // got no detail.
  EXPECT_NE(listings[orders::kStatusDelivered.code()][0].lines_read_at, clock::Instant{});
  // The plan's held rows are not stamped.
  EXPECT_EQ(plan.rows.at("R-00").lines_proven_at, clock::Instant{});
}

TEST_F(LoadDetailSnapshotTest, UnprovableSetAdvancesAsFarAsItCan) {
  // 41 details needed: more than a pass may attempt, even with budget to
  // spare; the advance still reads 40 of them into the listings.
  const std::vector<Order> reserved = Orders("R", 41, "new");
  Open(reserved);
  OrderListings listings = ListingsOf(reserved);
  OrderRefreshBudget budget = Budget();
  // Rules out the budget as the reason for the refusal below: 41 requests are affordable, and
  // still the pass stops at 40.
  ASSERT_TRUE(budget.Affords(41));
  auto r = partner_.refresh->LoadDetailSnapshot(c_, owner_, listings, clock_.Now(), budget,
                                                DetailReuse{}, true);
  ASSERT_TRUE(HasCode(r, "data.reservations_incomplete"));
  EXPECT_EQ(ParamsOf(r.error()), apperr::MustParams({{"reservationsHeld", std::int64_t{40}},
                                                     {"reservationsTotal", std::int64_t{41}}}));
  EXPECT_EQ(DetailReads(), NumbersOf(reserved, 0, 40));
  // The failed load leaves its work behind. Index 39 is the fortieth and last order read; index 40
  // keeps the default read time.
  const std::vector<Order>& rows = listings[orders::kStatusNew.code()];
  EXPECT_EQ(rows[39].lines, reserved[39].lines);
  EXPECT_NE(rows[39].lines_read_at, clock::Instant{});
  EXPECT_EQ(rows[40].lines_read_at, clock::Instant{});

  // Ten needed, three of them reusable, but only five requests left: the
  // advance attaches the three and reads five.
  const std::vector<Order> ten(reserved.begin(), reserved.begin() + 10);
  listings = ListingsOf(ten);
  // Empties the log, so that DetailReads below shows the second load alone.
  platform_->ClearRequests();
  OrderRefreshBudget spent = Budget();
  // Takes 55 of the 60 requests, leaving five for the seven details that the plan does not hold.
  for (int i = 0; i < 55; ++i) ASSERT_TRUE(spent.BeforeRequest(c_));
  auto small = partner_.refresh->LoadDetailSnapshot(c_, owner_, listings, clock_.Now(), spent,
                                                    PlanHolding({ten[7], ten[8], ten[9]}), true);
  ASSERT_TRUE(HasCode(small, "data.reservations_incomplete"));
  // Three reused and five read make 8 of 10 held; R-05 and R-06 are the two still open.
  EXPECT_EQ(ParamsOf(small.error()), apperr::MustParams({{"reservationsHeld", std::int64_t{8}},
                                                         {"reservationsTotal", std::int64_t{10}}}));
  EXPECT_EQ(DetailReads(), NumbersOf(ten, 0, 5));
  // Index 9 is one of the plan's rows: its proof is stamped in the listing even though the load
  // refuses.
  EXPECT_NE(listings[orders::kStatusNew.code()][9].lines_proven_at, clock::Instant{});
}

TEST_F(LoadDetailSnapshotTest, OptionalRefusalStillCompletesTheSet) {
  std::vector<Order> all = Orders("R", 2, "confirmed");
  for (const Order& o : Orders("D", 4, "complete")) all.push_back(o);
  Open(all);
  // The first extra's read takes so long that no optional read fits after it.
  const std::string slow = std::string(shoptest::kPrefix) + "/orders/D-00";
  // The hook advances its own captured copy, hence the mutable lambda. The test relies on copies
  // of a TestClock sharing one time, since the load must see the jump.
  partnertest::TestClock clock = clock_;
  platform_->SetHook([slow, clock](const shoptest::Logged& r) mutable {
    if (r.path == slow) clock.Advance(std::chrono::seconds(72));
    return std::optional<shoptest::Override>();
  });
  OrderListings listings = ListingsOf(all);
  OrderRefreshBudget budget = Budget();
  auto snapshot = partner_.refresh->LoadDetailSnapshot(c_, owner_, listings, clock_.Now(), budget,
                                                       DetailReuse{}, true);
  ASSERT_TRUE(snapshot) << snapshot.error().Message();
  // D-00 is kept although its read used up the time. The ask for D-01 is then refused, which ends
  // the extras without failing the load.
  EXPECT_EQ(DetailReads(), (std::vector<std::string>{"R-00", "R-01", "D-00"}));
  EXPECT_EQ(Numbers(*snapshot->orders), (std::vector<std::string>{"R-00", "R-01", "D-00"}));
  EXPECT_EQ(*snapshot->reservation_numbers, (std::vector<std::string>{"R-00", "R-01"}));
  EXPECT_TRUE(snapshot->reservations_complete);
}

TEST_F(LoadDetailSnapshotTest, Refusals) {
  const std::string one = std::string(shoptest::kPrefix) + "/orders/";
  struct Case {
    std::string name;
    std::vector<Order> platform;  // what the platform holds
    std::vector<Order> listed;    // what the listing saw
    std::string hooked;           // the read answered by the override
    shoptest::Override answer;
    apperr::Code code;
    // How many detail reads go out before the refusal; zero means that the listing alone was
    // enough to refuse.
    std::size_t reads;
  };
  // The platform has the order in process while the listing below still shows it as confirmed.
  Order moved = partnertest::PlatformOrder("R-00", "inprocess");
  Order extra_moved = partnertest::PlatformOrder("D-00", "complete");
  Order listed_extra = extra_moved;
  listed_extra.status = "delivered";
  const Order r0 = partnertest::PlatformOrder("R-00", "confirmed");
  Order blank = r0;
  // The leading blank makes the number differ from its canonical form, so the row is refused
  // before any read.
  blank.number = " R-00";
  const std::vector<Case> cases = {
      {"reservation detail in another status", {moved}, {r0}, "", {}, "inventory.unavailable", 1},
      {"extra detail in another status",
       {r0, extra_moved},
       {r0, listed_extra},
       "",
       {},
       "inventory.unavailable",
       2},
      {"order no longer known",
       {r0},
       {r0},
       "R-00",
       {.body = R"({"data":{"order":null}})"},
       "inventory.unavailable",
       1},
      {"platform failure", {r0}, {r0}, "R-00", {.status = 503}, "partner.upstream", 1},
      {"reservation row without a canonical number",
       {r0},
       {blank},
       "",
       {},
       "inventory.unavailable",
       0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Open(tc.platform);
    // Without a hooked number the platform answers from the orders it holds.
    if (!tc.hooked.empty()) {
      platform_->SetHook([path = one + tc.hooked, answer = tc.answer](const shoptest::Logged& r) {
        return r.path == path ? std::optional<shoptest::Override>(answer) : std::nullopt;
      });
    }
    OrderListings listings = ListingsOf(tc.listed);
    OrderRefreshBudget budget = Budget();
    auto r = partner_.refresh->LoadDetailSnapshot(c_, owner_, listings, clock_.Now(), budget,
                                                  DetailReuse{}, true);
    EXPECT_TRUE(HasCode(r, tc.code)) << (r ? "success" : r.error().Message());
    EXPECT_EQ(DetailReads().size(), tc.reads);
  }
}

TEST_F(LoadDetailSnapshotTest, InvalidationDuringTheReadsKeepsTheResultOut) {
  const std::vector<Order> reserved = Orders("R", 2, "confirmed");
  Open(reserved);
  // Both generations are taken before the reads begin, so that the store can tell that an
  // invalidation came in between.
  const std::uint64_t lists = partner_.cache->lists().GenerationOf(owner_);
  const std::uint64_t details = partner_.cache->details().GenerationOf(owner_);
  // An interactive change drops the caches while the second detail is on
  // its way.
  const std::string second = std::string(shoptest::kPrefix) + "/orders/R-01";
  std::shared_ptr<OrderCache> cache = partner_.cache;
  const tenant::ID owner = owner_;
  platform_->SetHook([second, cache, owner](const shoptest::Logged& r) {
    if (r.path == second) {
      // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand
      // in a lambda that returns one.
      EXPECT_TRUE(cache->InvalidateOrders(ctx::Background(), owner));
    }
    return std::optional<shoptest::Override>();
  });
  OrderListings listings = ListingsOf(reserved);
  // Indexing adds an empty row list for each status without orders, so the store is handed
  // listings for all of them.
  for (orders::Status status : orders::AllStatuses()) listings[status.code()];
  OrderRefreshBudget budget = Budget();
  auto snapshot = partner_.refresh->LoadDetailSnapshot(c_, owner_, listings, clock_.Now(), budget,
                                                       DetailReuse{}, false);
  // The load itself does not notice the invalidation; only storing its result does.
  ASSERT_TRUE(snapshot) << snapshot.error().Message();
  auto stored = partner_.cache->StoreOrderCaches(c_, owner_, lists, details, listings, *snapshot);
  ASSERT_FALSE(stored);
  EXPECT_TRUE(errs::Is(stored.error(), kErrRefreshInvalidated));
  // Neither the persistent store nor the local reservation set may hold anything of the refused
  // result.
  EXPECT_FALSE(store_->Holds(owner_));
  EXPECT_TRUE(HasCode(partner_.cache->LocalReservationOrders(c_, owner_), "data.snapshot_cold"));
  platform_->SetHook(nullptr);
}

TEST(AskForDetailTest, OnlyAnOptionalReadEndsQuietlyWhenTimeRunsOut) {
  partnertest::TestClock clock(partnertest::Start());
  OrderRefreshBudget budget(WaitFor, clock.Func(), nullptr);
  const ctx::Context c = ctx::Background();
  EXPECT_TRUE(AskForDetail(c, budget, false));
  EXPECT_TRUE(AskForDetail(c, budget, true));
  // After this jump both kinds of read are refused, each with its own error: the optional one can
  // be taken as the end of the extras, the required one fails the run.
  clock.Advance(std::chrono::seconds(72));
  auto optional = AskForDetail(c, budget, false);
  EXPECT_TRUE(!optional && errs::Is(optional.error(), kErrNoTimeForDetail));
  EXPECT_TRUE(HasCode(AskForDetail(c, budget, true), "data.run_budget_spent"));
  // Only the two granted asks count; a refused one takes nothing from the budget.
  EXPECT_EQ(budget.total(), 2);
}

}  // namespace
}  // namespace kalvento::integrations::shop
