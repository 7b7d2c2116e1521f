/*
 * Checks when held order details may stand in for detail reads, first on plans and listings built
 * in memory, then against a test platform. The fixture fills the cached lists and the queue, can
 * supply the change pages itself, and finds out what was asked from the platform's request log.
 * Its tests open a platform, set up held rows where they need them, and then build a plan or run a
 * crawl. Several check the number of requests along with the result, since reuse is meant to save
 * reads without missing a change.
 */
#include "internal/integrations/shop/reuse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/shop/budget.h"
#include "internal/integrations/shop/detail_load.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_test_support.h"
#include "internal/integrations/shop/wire.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop {
namespace {

namespace orders = domain::orders;

const clock::Instant kNow = partnertest::Start();

// The lines count as read one hour before kNow, well within the 24 hours, so a test sets the read
// time only where age matters.
Order Held(std::string number, std::string status) {
  Order o = partnertest::PlatformOrder(std::move(number), std::move(status));
  o.lines_read_at = kNow - std::chrono::hours(1);
  return o;
}

TEST(DetailReuseTest, OnlyAnUnchangedSettledRowOfTheSameStatusIsReusable) {
  Order pending = Held("P-1", "confirmed");
  // Held under the matching status and not named as changed, so the mark alone rules this row out.
  pending.status_pending = true;
  DetailReuse plan{.proven_at = kNow, .usable = true};
  for (const Order& o :
       {Held("A-1", "confirmed"), Held("C-1", "confirmed"), pending, Held("S-1", "inprocess")}) {
    plan.rows.emplace(o.number, o);
  }
  // C-1 is held, settled and of the right status, so only this set keeps it from being reused.
  plan.changed = {"C-1"};
  const auto listed = [](std::string number) {
    Order row = partnertest::PlatformOrder(std::move(number), "confirmed");
    // Listed rows carry no lines, so the lines of a reused copy can only come from the held row.
    row.lines.clear();
    return row;
  };
  const std::vector<Order> rows = {listed("A-1"), listed("C-1"), listed("P-1"),
                                   listed("S-1"), listed("N-1"), listed("A-1 ")};

  auto reused = plan.Reusable(orders::kStatusConfirmed, rows[0]);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->lines_proven_at, kNow);
  EXPECT_EQ(reused->lines, plan.rows.at("A-1").lines);
  // Only the returned copy is stamped.
  EXPECT_EQ(plan.rows.at("A-1").lines_proven_at, clock::Instant{});
  // Changed, pending, another status, not held, or a number that differs
  // as it stands: each needs a read.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_FALSE(plan.Reusable(orders::kStatusConfirmed, rows[i])) << rows[i].number;
  }
  // Of the six listed rows only A-1 can be reused, which leaves five to read.
  EXPECT_EQ(plan.FreshRows(orders::kStatusConfirmed, rows), 5);
  // S-1 is held as inprocess, so the same listed row passes once it is asked for under that
  // status.
  EXPECT_TRUE(plan.Reusable(orders::kStatusInProcess, rows[3]));

  DetailReuse unusable = plan;
  // The held rows and the change set stay filled; the flag alone must switch reuse off.
  unusable.usable = false;
  EXPECT_FALSE(unusable.Reusable(orders::kStatusConfirmed, rows[0]));
  EXPECT_EQ(unusable.FreshRows(orders::kStatusConfirmed, rows), 6);
}

TEST(AttachHeldLinesTest, MergesIntoTheCandidatesRowOnly) {
  Order row = partnertest::PlatformOrder("A-1", "new");
  row.lines.clear();
  OrderListings listings{{orders::kStatusNew.code(), {row}}};
  const Order detail = Held("A-1", "new");
  // The list has one row, so index 1 is the first position past its end.
  AttachHeldLines(listings, {.status = orders::kStatusNew, .index = 1, .order = row}, detail);
  AttachHeldLines(listings, {.status = orders::kStatusConfirmed, .index = 0, .order = row}, detail);
  // Comparing the whole map also shows that the lookup for the confirmed status did not add an
  // empty list.
  EXPECT_EQ(listings, (OrderListings{{orders::kStatusNew.code(), {row}}}));
  AttachHeldLines(listings, {.status = orders::kStatusNew, .index = 0, .order = row}, detail);
  EXPECT_EQ(listings[orders::kStatusNew.code()][0], WithHeldDetailFields(row, detail));
}

// The change crawl and the plan against the platform.
class ChangeCrawlTest : public partnertest::OrdersPlatformTest {
 protected:
  // Holds the rows as the pharmacy's cached lists, with an incomplete
  // detail snapshot carrying the queue when one is given.
  void HoldLists(const std::vector<Order>& rows, std::optional<std::vector<Order>> queue = {}) {
    OrderDetailSnapshot details{.orders = std::vector<Order>{},
                                .reservation_numbers = std::vector<std::string>{},
                                .fetched_at = clock_.Now()};
    if (queue) details.pending = ReservationQueueSnapshot{queue, clock_.Now(), false};
    ASSERT_TRUE(partner_.cache->StoreOrderCaches(
        c_, owner_, partner_.cache->lists().GenerationOf(owner_),
        partner_.cache->details().GenerationOf(owner_), ListingsOf(rows), details));
  }
  // The change pages the platform was asked for, by their queries.
  std::vector<urlx::Values> ChangeQueries() const {
    const std::string path = std::string(shoptest::kPrefix) + "/orders";
    std::vector<urlx::Values> out;
    for (const shoptest::Logged& r : platform_->Requests()) {
      // Matches on method and path and not on the query, so a listing by status under the same
      // path would be counted as well.
      if (r.method == "GET" && r.path == path) out.push_back(urlx::ParseQuery(r.query).first);
    }
    return out;
  }
  // Answers every change page with the records, claiming the page count.
  void AnswerChangePages(const std::vector<Order>& records, std::int64_t page_count) {
    jsonx::Value rows = jsonx::Value::MakeArray();
    for (const Order& o : records) {
      auto text = EncodeWireOrder(shoptest::WireFromOrder(o));
      // A failed assertion leaves only this helper; the calling test goes on.
      ASSERT_TRUE(text);
      rows.array().push_back(*jsonx::Parse(*text));
    }
    const std::string path = std::string(shoptest::kPrefix) + "/orders";
    // The hook runs on later requests, after this call has returned, so it captures its data by
    // value.
    platform_->SetHook([path, rows, page_count](const shoptest::Logged& r) {
      if (r.path != path) return std::optional<shoptest::Override>();
      jsonx::Value pagination = jsonx::Value::MakeObject();
      // Repeats the page that was asked for, since one hook serves all the pages of a crawl.
      pagination.Add("page",
                     jsonx::Value::Int(std::stoll(urlx::ParseQuery(r.query).first.Get("page"))));
      pagination.Add("pageSize", jsonx::Value::Int(50));
      pagination.Add("pageCount", jsonx::Value::Int(page_count));
      // The total stays 0 whatever records are sent, as the crawl goes by row count and page count
      // alone.
      pagination.Add("total", jsonx::Value::Int(0));
      jsonx::Value meta = jsonx::Value::MakeObject();
      meta.Add("pagination", std::move(pagination));
      jsonx::Value data = jsonx::Value::MakeObject();
      data.Add("orders", rows);
      data.Add("meta", std::move(meta));
      jsonx::Value root = jsonx::Value::MakeObject();
      root.Add("data", std::move(data));
      jsonx::Writer w;
      jsonx::Write(w, root);
      return std::optional<shoptest::Override>(shoptest::Override{.body = *std::move(w).Finish()});
    });
  }
};

TEST_F(ChangeCrawlTest, NoHeldRowsAsksNothing) {
  Open({});
  OrderRefreshBudget budget = Budget();
  auto plan = partner_.refresh->PlanDetailReuse(c_, owner_, clock_.Now(), budget);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->usable);
  EXPECT_FALSE(plan->unproven);

  // A held row read after now cannot be trusted and makes the plan unproven.
  Order future = Held("A-1", "new");
  // One second is enough: the row counts as future instead of reusable, which leaves no rows and
  // marks the plan unproven.
  future.lines_read_at = clock_.Now() + std::chrono::seconds(1);
  HoldLists({future});
  plan = partner_.refresh->PlanDetailReuse(c_, owner_, clock_.Now(), budget);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->usable);
  EXPECT_TRUE(plan->unproven);
  EXPECT_TRUE(ChangeQueries().empty());
  // Both plans ended before their crawl, so nothing was charged.
  EXPECT_EQ(budget.total(), 0);
  // The owner check comes before any cache read, so another pharmacy gets an error and not an
  // empty plan.
  EXPECT_TRUE(
      partnertest::HasCode(partner_.refresh->PlanDetailReuse(c_, tenant::MustParse("apotheke-nord"),
                                                             clock_.Now(), budget),
                           "tenant.unknown"));
}

TEST_F(ChangeCrawlTest, CrawlStartsTwoMinutesBeforeTheEarliestProof) {
  using std::chrono::hours;
  using std::chrono::minutes;
  struct Case {
    std::string name;
    clock::Instant read;
    clock::Instant proven;
    clock::Instant since;
  };
  const clock::Instant now = partnertest::Start();
  // Without a proof the read time counts: 3 h 20 min back plus the 2 minutes of overlap gives 3 h
  // 22 min. A proof later than the read replaces it, so 10 minutes become 12. A proof after now is
  // ignored, which falls back to the read 5 hours ago and gives 5 h 2 min.
  const std::vector<Case> cases = {
      {"read only", now - hours(3) - minutes(20), {}, now - hours(3) - minutes(22)},
      {"proven since", now - hours(5), now - minutes(10), now - minutes(12)},
      {"proof in the future", now - hours(5), now + minutes(1), now - hours(5) - minutes(2)},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Open({});
    Order row = Held("A-1", "confirmed");
    row.lines_read_at = tc.read;
    row.lines_proven_at = tc.proven;
    // Read a minute ago, this row must not move the start; a crawl from the latest row would begin
    // only 3 minutes back.
    Order fresher = Held("A-2", "confirmed");
    fresher.lines_read_at = now - minutes(1);
    HoldLists({row, fresher});
    OrderRefreshBudget budget = Budget();
    auto plan = partner_.refresh->PlanDetailReuse(c_, owner_, now, budget);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->usable);
    EXPECT_EQ(plan->proven_at, now);
    EXPECT_EQ(plan->rows.size(), 2u);
    const std::vector<urlx::Values> asked = ChangeQueries();
    // The platform holds no orders, so the first page is short and ends the crawl.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Get("updatedSince"), clock::FormatRFC3339(tc.since));
    EXPECT_EQ(asked[0].Get("pageSize"), "50");
    // A status filter would hide an order that has moved to another status.
    EXPECT_FALSE(asked[0].Has("reservationStatus"));
  }
}

TEST_F(ChangeCrawlTest, OrdersChangedAtThePlatformAreNotReused) {
  const std::vector<Order> platform = Orders("A", 3, "confirmed");
  Open(platform);
  // Read an hour after the platform last changed anything; another hour
  // later one order has moved on.
  clock_.Advance(std::chrono::hours(1));
  std::vector<Order> held;
  for (Order o : platform) {
    o.lines_read_at = clock_.Now();
    held.push_back(std::move(o));
  }
  HoldLists(held);
  clock_.Advance(std::chrono::hours(1));
  // Changes the order at the platform and leaves the held row as confirmed, so only the crawl can
  // reveal it.
  ASSERT_TRUE(partner_.client->WriteReservationStatus(c_, "A-01", orders::kStatusInProcess));
  OrderRefreshBudget budget = Budget();
  auto plan = partner_.refresh->PlanDetailReuse(c_, owner_, clock_.Now(), budget);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->usable);
  // The crawl starts 2 minutes before the read, 58 minutes after the orders were set up, so the
  // write to A-01 is the one change it sees.
  EXPECT_EQ(plan->changed, (std::set<std::string, std::less<>>{"A-01"}));
  // Built from the rows as they were before the write, so A-01 is still listed as confirmed and
  // its status gives no reason to refuse it. Numbering starts at 00, which makes it rows[1].
  const OrderListings listings = ListingsOf(platform);
  const std::vector<Order>& rows = listings.at(orders::kStatusConfirmed.code());
  EXPECT_TRUE(plan->Reusable(orders::kStatusConfirmed, rows[0]));
  EXPECT_FALSE(plan->Reusable(orders::kStatusConfirmed, rows[1]));
  EXPECT_EQ(plan->FreshRows(orders::kStatusConfirmed, rows), 1);
}

TEST_F(ChangeCrawlTest, IncompleteCrawlsLeaveThePlanUnproven) {
  // Exactly one full page; with 49 records the crawl would end as complete after its first
  // request.
  std::vector<Order> fifty = Orders("C", 50, "new");
  // The number is a blank, which is empty once trimmed.
  Order numberless = partnertest::PlatformOrder(" ", "new");
  struct Case {
    std::string name;
    std::vector<Order> records;
    std::int64_t page_count;
    std::size_t pages;
  };
  // The second case has two records and a page count of 1, which would complete the crawl if the
  // nameless record did not end it first.
  const std::vector<Case> cases = {
      // Full pages with an unknown page count go on, but never to a 7th.
      {"six full pages", fifty, 0, 6},
      {"record without a number", {Held("C-1", "new"), numberless}, 1, 1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Open({});
    HoldLists({Held("A-1", "new")});
    AnswerChangePages(tc.records, tc.page_count);
    OrderRefreshBudget budget = Budget();
    auto plan = partner_.refresh->PlanDetailReuse(c_, owner_, clock_.Now(), budget);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->usable);
    EXPECT_TRUE(plan->unproven);
    EXPECT_EQ(ChangeQueries().size(), tc.pages);
  }

  // A full page that the page count says is the last ends the crawl.
  Open({});
  // The same fifty records as above, now with a known page count: page 1 of 1 completes the crawl
  // where a count of 0 kept it going.
  AnswerChangePages(fifty, 1);
  OrderRefreshBudget budget = Budget();
  auto crawl = partner_.client->CrawlChanges(c_, clock_.Now(), budget);
  ASSERT_TRUE(crawl);
  EXPECT_TRUE(crawl->complete);
  EXPECT_EQ(crawl->changed.size(), 50u);
  EXPECT_EQ(ChangeQueries().size(), 1u);
}

TEST_F(ChangeCrawlTest, OnlyTheCallersCancellationFailsTheCrawl) {
  Open({});
  // Each request fails at the platform, yet the crawl must report an incomplete result and no
  // error.
  platform_->SetHook([](const shoptest::Logged&) {
    return std::optional<shoptest::Override>(shoptest::Override{.status = 500});
  });
  OrderRefreshBudget budget = Budget();
  auto failed = partner_.client->CrawlChanges(c_, clock_.Now(), budget);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->complete);

  OrderRefreshBudget spent = Budget();
  // Uses up all the requests of a run, so the crawl is refused before its first page.
  for (int i = 0; i < kRunMaxRequests; ++i) ASSERT_TRUE(spent.BeforeRequest(c_));
  // Drops the requests of the failed crawl above, so that an empty log shows the refused crawl
  // sent none.
  platform_->ClearRequests();
  auto refused = partner_.client->CrawlChanges(c_, clock_.Now(), spent);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->complete);
  EXPECT_TRUE(ChangeQueries().empty());

  auto [cancelled, cancel] = ctx::WithCancel(c_);
  cancel();
  // This budget is unspent, so the error can only come from the cancelled context.
  OrderRefreshBudget fresh = Budget();
  auto ended = partner_.client->CrawlChanges(cancelled, clock_.Now(), fresh);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(errs::Is(ended.error(), ctx::kCanceled));
}

TEST_F(ChangeCrawlTest, ReusableRowsAreRecentAndQueueRowsWin) {
  Open({});
  const clock::Instant now = clock_.Now();
  const auto read_at = [](std::string number, clock::Instant at, std::string status = "new") {
    Order o = Held(std::move(number), std::move(status));
    o.lines_read_at = at;
    return o;
  };
  Order unread = Held("U-1", "new");
  unread.lines_read_at = {};
  // Two of the six listed rows survive. E-24h lies exactly on the limit and O-old a nanosecond
  // beyond it; F-1 was read after now and U-1 never. D-1 is recent, but delivered is not a
  // reserving status. Q-1 is 30 hours old in its list and qualifies only through the queue's row,
  // read 2 hours ago.
  HoldLists({read_at("E-24h", now - std::chrono::hours(24)),
             read_at("O-old", now - std::chrono::hours(24) - std::chrono::nanoseconds(1)),
             read_at("F-1", now + std::chrono::seconds(1)), unread,
             read_at("Q-1", now - std::chrono::hours(30)),
             read_at("D-1", now - std::chrono::hours(1), "delivered")},
            std::vector<Order>{read_at("Q-1", now - std::chrono::hours(2))});
  const ReusableRows held = partner_.cache->ReusableReservationRows(c_, owner_, now);
  // Only F-1 counts here; a row without a read time is dropped uncounted.
  EXPECT_EQ(held.future, 1);
  ASSERT_EQ(held.rows.size(), 2u);
  EXPECT_TRUE(held.rows.contains("E-24h"));
  EXPECT_EQ(held.rows.at("Q-1").lines_read_at, now - std::chrono::hours(2));
}

TEST_F(ChangeCrawlTest, AdvanceReadsAtMostFortyAndSkipsMovedOrders) {
  std::vector<Order> platform = Orders("R", 55, "confirmed");
  // R-00 is in process at the platform while the listing below still shows it as confirmed, like
  // an order that moves between its listing and its detail read.
  platform[0].status = "inprocess";
  Open(platform);
  std::vector<Order> listed = platform;
  listed[0].status = "confirmed";
  OrderListings listings = ListingsOf(listed);
  auto candidates = ReservationCandidates(listings);
  ASSERT_TRUE(candidates);
  DetailReuse plan{.proven_at = clock_.Now(), .usable = true};
  // R-54 is the last of the 55 and out of reach of the forty reads, so only the plan can supply
  // its lines.
  plan.rows.emplace("R-54", Held("R-54", "confirmed"));
  OrderRefreshBudget budget = Budget();
  const ReservationReads reads =
      partner_.refresh->AdvanceReservationReads(c_, owner_, listings, *candidates, plan, budget);
  EXPECT_EQ(reads.total, 55);
  // One row is reused and 40 are tried, of which R-00 has moved on: 1 + 39 are held, and the other
  // 15 of the 55 stay missing.
  EXPECT_EQ(reads.held, 1 + 39);
  EXPECT_EQ(DetailReads().size(), 40u);
  const std::vector<Order>& rows = listings[orders::kStatusConfirmed.code()];
  // R-00 was read, but its detail showed another status, so neither lines nor a read time reach
  // the listing.
  EXPECT_EQ(rows[0].lines_read_at, clock::Instant{});
  EXPECT_TRUE(rows[0].lines.empty());
  // R-39 takes the fortieth and last read, counting from R-00; R-40 is the first order not tried.
  EXPECT_NE(rows[39].lines_read_at, clock::Instant{});
  EXPECT_EQ(rows[40].lines_read_at, clock::Instant{});
  EXPECT_EQ(rows[54].lines_proven_at, plan.proven_at);
}

}  // namespace
}  // namespace kalvento::integrations::shop
