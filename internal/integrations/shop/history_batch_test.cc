/*
 * Plants stored snapshots or reads a range, runs completion batches over the rows and compares
 * what is handed out with what is stored afterwards. HistoryBatchTest answers details from a map
 * and records the numbers asked for, so a test decides each row's outcome. PlatformBatchTest lists
 * its rows without lines and fetches the details from the simulated platform, whose request log
 * shows which rows a batch chose. Tests step the clock by hand: a batch that had pending rows
 * starts the two-minute spacing, so the next one needs the clock advanced first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/analytics/filler.h"
#include "internal/integrations/shop/history.h"
#include "internal/integrations/shop/history_test_support.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/integrations/shop/shoptest/snapshot_store.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {
namespace historybatchtest {

using historytest::At;
using historytest::Midnight;
using historytest::Numbers;
using historytest::Row;
using partnertest::HoldsCode;
using std::chrono::minutes;
using std::chrono::seconds;

// Returns the history form, so a planted row can be compared directly with the row stored after a
// batch.
Order Unlined(Order o) {
  o.lines.clear();
  return HistoryOrder(o);
}

// A history whose details come from a map of orders, each read recorded.
class HistoryBatchTest : public historytest::HistoryFixture {
 protected:
  void SetUp() override {
    Shop({Row("A-1", At("2026-03-06T10:00:00Z"))});
    BuildWithDetails();
  }
  void BuildWithDetails() {
    // The callback looks into details_ when it is called, so tests can fill the map after the
    // history is built. A number missing from the map fails like an unknown order.
    Build({.detail = [this](const ctx::Context&, const tenant::ID&,
                            std::string_view number) -> errs::Result<Order> {
      reads_.emplace_back(number);
      const auto it = details_.find(std::string(number));
      if (it == details_.end()) return errs::Fail(kErrOrderNotKnown);
      return it->second;
    }});
  }
  domain::analytics::HistoryProgress Progress() {
    auto p = history_->HistoryProgress(c_, pharmacy_);
    EXPECT_TRUE(p && *p);
    // EXPECT_TRUE does not end the test, so an absent progress must not be dereferenced here.
    return p && *p ? **p : domain::analytics::HistoryProgress{};
  }

  std::map<std::string, Order> details_;
  std::vector<std::string> reads_;
};

TEST_F(HistoryBatchTest, WithoutHistoryNothingIsHandedOut) {
  const RangeRows rows = Continue();
  EXPECT_TRUE(rows.orders.empty());
  EXPECT_FALSE(rows.err);
  // Acknowledging without a history is a success that does nothing.
  EXPECT_TRUE(history_->AcknowledgeRange(c_, pharmacy_));
  auto progress = history_->HistoryProgress(c_, pharmacy_);
  ASSERT_TRUE(progress);
  EXPECT_FALSE(*progress);
  // None of the calls above may create a stored history.
  EXPECT_FALSE(store_->Text(pharmacy_));
  // An empty tenant ID is refused by validation, before the slot is taken.
  EXPECT_TRUE(static_cast<bool>(history_->ContinueRange(c_, tenant::ID{}).err));
}

TEST_F(HistoryBatchTest, OneBatchRecordsEveryRowsOutcome) {
  const clock::Instant created = At("2026-03-06T10:00:00Z");
  HistorySnapshot s;
  // One row per outcome: M-1 gets the details of another id, S-2 has complete lines but is marked
  // incomplete, N-3 gets a line with a blank name, the fourth has a blank number, and U-5
  // succeeds.
  s.rows = {Unlined(Row("M-1", created)), HistoryOrder(Row("S-2", created)),
            Unlined(Row("N-3", created)), Unlined(Row("  ", created)),
            Unlined(Row("U-5", created))};
  s.complete = {{"S-2", false}};
  // Revision and acknowledgement start equal, so a hand-out can only come from a change made by
  // this batch.
  s.revision = 6;
  s.published = 6;
  Plant(s);
  details_["M-1"] = Row("M-1", created);
  details_["M-1"].id = "another";
  details_["S-2"] = Row("S-2", created);
  details_["N-3"] = Row("N-3", created);
  details_["N-3"].lines.push_back({.name = " ", .amount = Num::Of(1)});
  details_["U-5"] = Row("U-5", created);

  const RangeRows rows = Continue();
  // S-2's lines are complete already: nothing to read for it.
  EXPECT_EQ(reads_, (std::vector<std::string>{"M-1", "N-3", "U-5"}));
  EXPECT_TRUE(HoldsCode(rows.err, "order.source_mismatch")) << rows.err.Message();
  EXPECT_TRUE(HoldsCode(rows.err, "inventory.unavailable")) << rows.err.Message();
  // Only U-5's lines changed; the history is handed out whole.
  ASSERT_EQ(rows.orders.size(), 5u);
  EXPECT_EQ(rows.orders[4].lines, Row("U-5", created).lines);
  EXPECT_TRUE(rows.orders[0].lines.empty());
  const HistorySnapshot after = Stored();
  // Only U-5 adds to the revision, 6 + 1 = 7; S-2 was marked complete with the lines it already
  // had.
  EXPECT_EQ(after.revision, 7u);
  EXPECT_EQ(after.next_batch, clock_.Now() + minutes(2));
  // Failed rows get no mark at all, so M-1 and N-3 are absent rather than false.
  EXPECT_EQ(after.complete, (std::map<std::string, bool>{{"S-2", true}, {"U-5", true}}));
  // S-2 counts as attempted although nothing was read for it; the row with the blank number was
  // never pending and has no entry.
  const std::map<std::string, clock::Instant> attempted{
      {"M-1", clock_.Now()}, {"N-3", clock_.Now()}, {"S-2", clock_.Now()}, {"U-5", clock_.Now()}};
  EXPECT_EQ(after.attempted, attempted);
  EXPECT_EQ(after.rows[0], s.rows[0]);
  const domain::analytics::HistoryProgress p = Progress();
  // S-2 and U-5 are complete, M-1 and N-3 wait for a retry, and the blank number appears only in
  // the total: 5 = 2 + 2 + 1.
  EXPECT_EQ(p.total, 5);
  EXPECT_EQ(p.completed, 2);
  EXPECT_EQ(p.retry, 2);
}

TEST_F(HistoryBatchTest, SameLinesKeepTheRevision) {
  const clock::Instant created = At("2026-03-06T10:00:00Z");
  HistorySnapshot s;
  // Without prices the row is incomplete, so it is read, but the details bring the same unpriced
  // lines.
  s.rows = {HistoryOrder(Row("P-1", created, /*priced=*/false))};
  s.revision = 3;
  s.published = 3;
  Plant(s);
  details_["P-1"] = Row("P-1", created, /*priced=*/false);
  const RangeRows rows = Continue();
  EXPECT_FALSE(rows.err) << rows.err.Message();
  // Nothing changed since revision 3 was acknowledged, so there is no hand-out.
  EXPECT_TRUE(rows.orders.empty());
  EXPECT_EQ(Stored().revision, 3u);
  EXPECT_EQ(Stored().complete, (std::map<std::string, bool>{{"P-1", false}}));
}

TEST_F(HistoryBatchTest, WithoutDetailsUnnamedRowsAreRetried) {
  // Replaces the history from SetUp with one that has no detail function, leaving these rows no
  // source for their names.
  Build();
  const clock::Instant created = At("2026-03-06T10:00:00Z");
  HistorySnapshot s;
  s.rows = {Unlined(Row("X-1", created)), Unlined(Row("X-2", created))};
  s.revision = 1;
  s.published = 1;
  Plant(s);
  const RangeRows rows = Continue();
  EXPECT_TRUE(HoldsCode(rows.err, "internal.unavailable")) << rows.err.Message();
  // One cause per row: the first failure does not end the batch.
  EXPECT_EQ(errs::Causes(rows.err).size(), 2u);
  const domain::analytics::HistoryProgress p = Progress();
  EXPECT_EQ(p.total, 2);
  EXPECT_EQ(p.completed, 0);
  EXPECT_EQ(p.retry, 2);
}

TEST_F(HistoryBatchTest, ProgressCountsCompleteAndAttemptedRows) {
  const clock::Instant created = At("2026-03-06T10:00:00Z");
  HistorySnapshot s;
  s.revision = 1;
  Plant(s);
  // A stored history without rows reports no progress, not a progress of zero.
  auto none = history_->HistoryProgress(c_, pharmacy_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  s.rows = {HistoryOrder(Row("C-1", created)), Unlined(Row("T-2", created)),
            Unlined(Row("W-3", created))};
  // Three states: C-1 is complete by its lines though no mark is planted, T-2 was attempted and
  // counts as a retry, and W-3 is neither.
  s.attempted = {{"T-2", created}};
  Plant(s);
  const domain::analytics::HistoryProgress p = Progress();
  EXPECT_EQ(p.total, 3);
  EXPECT_EQ(p.completed, 1);
  EXPECT_EQ(p.retry, 1);
}

TEST_F(HistoryBatchTest, HandOutUntilAcknowledged) {
  const clock::Instant created = At("2026-03-06T10:00:00Z");
  HistorySnapshot s;
  s.rows = {HistoryOrder(Row("A-1", created))};
  s.complete = {{"A-1", true}};
  s.windows = {{Midnight(2026, 3, 6), Midnight(2026, 3, 7), At("2026-03-08T10:00:00Z")}};
  s.revision = 2;
  s.published = 2;
  s.next_batch = clock_.Now() + minutes(1);
  Plant(s);
  // All complete and acknowledged: nothing, and the batch time stays.
  clock_.Advance(minutes(1));
  EXPECT_TRUE(Continue().orders.empty());
  EXPECT_EQ(Stored().next_batch, s.next_batch);

  s.published = 1;
  s.next_batch = clock_.Now() + minutes(1);
  Plant(s);
  EXPECT_TRUE(Continue().orders.empty()) << "before the next batch";
  clock_.Advance(minutes(1));
  RangeRows rows = Continue();
  EXPECT_EQ(Numbers(rows.orders), (std::vector<std::string>{"A-1"}));
  // A range read between hand-out and acknowledgement: the acknowledgement
  // does nothing and the rows come again.
  Read(Midnight(2026, 3, 5), Midnight(2026, 3, 6));
  EXPECT_EQ(Stored().revision, 3u);
  EXPECT_TRUE(history_->AcknowledgeRange(c_, pharmacy_));
  EXPECT_EQ(Stored().published, 1u);
  // No row is pending, so no spacing was started and the hand-out repeats without advancing the
  // clock, this time at revision 3.
  EXPECT_EQ(Continue().orders.size(), 1u);
  EXPECT_TRUE(history_->AcknowledgeRange(c_, pharmacy_));
  EXPECT_EQ(Stored().published, 3u);
  EXPECT_TRUE(Continue().orders.empty());

  // Handed-out revisions live in memory: a new history acknowledges nothing.
  s.revision = 9;
  s.published = 8;
  Plant(s);
  EXPECT_EQ(Continue().orders.size(), 1u);
  BuildWithDetails();
  EXPECT_TRUE(history_->AcknowledgeRange(c_, pharmacy_));
  EXPECT_EQ(Stored().published, 8u);
}

// The history over the simulated shop, its rows listed without lines, and
// the details read through the surfaces of a partner-mode pharmacy from the
// platform over TLS.
class PlatformBatchTest : public historytest::HistoryFixture {
 protected:
  void SetUp() override {
    std::vector<Order> orders;
    // Ten rows more than one batch takes. The zero in B-00 to B-09 keeps the numbers in the same
    // order as the rows.
    for (int i = 0; i < 50; ++i) {
      orders.push_back(Row((i < 10 ? "B-0" : "B-") + std::to_string(i),
                           At("2026-03-08T10:00:00Z") + minutes(i)));
    }
    shoptest::PlatformOptions po;
    po.clock = clock_.Func();
    po.state.orders = orders;
    po.pharmacy = pharmacy_;
    platform_ = std::make_unique<shoptest::Platform>(std::move(po));
    const PartnerOptions client = platform_->ClientOptions();
    Opened opened =
        shop::Open(pharmacy_, clock_.Func(),
                   {.base_url = client.base_url,
                    .api_key = client.api_key,
                    .http = client.http,
                    .order_snapshot_store = std::make_shared<shoptest::MemorySnapshotStore>(),
                    .zone = historytest::Berlin()});
    ASSERT_FALSE(opened.err) << opened.err.Message();
    ASSERT_EQ(opened.mode, Mode::kPartnerAPI);
    adapters_ = opened.adapters;
    Shop(orders);
    // The range source lists rows without lines, so each row needs a detail read before it is
    // complete.
    source_->set_rewrite([](Order& row) { row.lines.clear(); });
  }
  void BuildOver(HistoryDetailFunc detail) {
    Build({.detail = std::move(detail), .local = adapters_->LocalOrderDetails()});
  }
  HistoryDetailFunc Authoritative() {
    // The callable owns the reader through a shared pointer, since a std::function must be
    // copyable and may outlive this call.
    return [reader = std::shared_ptr<AuthoritativeReader>(adapters_->Authoritative())](
               const ctx::Context& c, const tenant::ID& t, std::string_view number) {
      return reader->Details(c, t, number);
    };
  }
  // The order numbers read one by one from the platform, in request order; other requests are
  // skipped.
  std::vector<std::string> PlatformReads() const {
    const std::string prefix = std::string(shoptest::kPrefix) + "/orders/";
    std::vector<std::string> out;
    for (const shoptest::Logged& r : platform_->Requests()) {
      if (r.method == "GET" && r.path.starts_with(prefix))
        out.push_back(r.path.substr(prefix.size()));
    }
    return out;
  }
  // Half-open like the time spans: Range(0, 3) gives B-00, B-01 and B-02.
  static std::vector<std::string> Range(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back((i < 10 ? "B-0" : "B-") + std::to_string(i));
    return out;
  }

  std::unique_ptr<shoptest::Platform> platform_;
  std::shared_ptr<Adapters> adapters_;
};

TEST_F(PlatformBatchTest, BatchesTakeTheLeastRecentlyAttemptedFortyAtATime) {
  BuildOver(Authoritative());
  ASSERT_EQ(Read(Midnight(2026, 3, 8), Midnight(2026, 3, 9)).size(), 50u);
  HistorySnapshot s = Stored();
  // Gives the first ten rows an earlier attempt, so the forty never attempted go before them
  // despite their later place.
  for (int i = 0; i < 10; ++i) s.attempted[Range(0, 10)[i]] = At("2026-03-09T10:00:00Z");
  Plant(s);

  RangeRows rows = Continue();
  EXPECT_FALSE(rows.err) << rows.err.Message();
  EXPECT_EQ(PlatformReads(), Range(10, 50));
  EXPECT_EQ(rows.orders.size(), 50u);
  // One for the saved range read and one for each of the 40 rows whose lines arrived: 1 + 40 = 41.
  EXPECT_EQ(Stored().revision, 41u);
  domain::analytics::HistoryProgress p = *history_->HistoryProgress(c_, pharmacy_).value();
  EXPECT_EQ(p.total, 50);
  EXPECT_EQ(p.completed, 40);
  EXPECT_EQ(p.retry, 10);

  platform_->ClearRequests();
  // One second short of the two minutes: nothing comes back, although the last hand-out was not
  // acknowledged.
  clock_.Advance(seconds(119));
  EXPECT_TRUE(Continue().orders.empty());
  clock_.Advance(seconds(1));
  rows = Continue();
  EXPECT_EQ(PlatformReads(), Range(0, 10));
  EXPECT_EQ(rows.orders.size(), 50u);
  EXPECT_TRUE(history_->AcknowledgeRange(c_, pharmacy_));
  // Passes the spacing of the second batch, so the empty answer below shows the acknowledgement at
  // work.
  clock_.Advance(minutes(2));
  EXPECT_TRUE(Continue().orders.empty());
  p = *history_->HistoryProgress(c_, pharmacy_).value();
  EXPECT_EQ(p.completed, 50);
  EXPECT_EQ(p.retry, 0);
}

TEST_F(PlatformBatchTest, ABatchCutByItsContextKeepsWhatItSaved) {
  auto [cut, cancel] = ctx::WithCancel(c_);
  // Shared, because copies of the callable must count on the same counter.
  auto reads = std::make_shared<std::atomic<int>>(0);
  BuildOver([inner = Authoritative(), reads, cancel = cancel](
                const ctx::Context& c, const tenant::ID& t, std::string_view number) {
    auto order = inner(c, t, number);
    // Cancels after the third order has been fetched, so that order is still recorded and the
    // check before the fourth row ends the batch.
    if (++*reads == 3) cancel();
    return order;
  });
  Read(Midnight(2026, 3, 8), Midnight(2026, 3, 9));
  const RangeRows rows = history_->ContinueRange(cut, pharmacy_);
  EXPECT_TRUE(errs::Is(rows.err, ctx::kCanceled)) << rows.err.Message();
  EXPECT_EQ(PlatformReads(), Range(0, 3));
  // The rows come back whole beside the error, since the three completed ones changed the history.
  EXPECT_EQ(rows.orders.size(), 50u);
  const HistorySnapshot s = Stored();
  // The range read gives 1 and the three completed rows add 3.
  EXPECT_EQ(s.revision, 4u);
  EXPECT_EQ(s.attempted.size(), 3u);
  // The spacing was stored before the first read, so a cut batch waits like a full one.
  EXPECT_EQ(s.next_batch, clock_.Now() + minutes(2));
}

TEST_F(PlatformBatchTest, TheAnalyticsFillerReadsDaysThroughTheHistory) {
  BuildOver(Authoritative());
  // The rows keep their lines here, so they are complete without a detail read.
  source_->set_rewrite(nullptr);
  auto rollups = std::make_shared<historytest::MemoryRollups>();
  // The same history serves as source, continuation and acknowledgement, so a hand-out and its
  // acknowledgement meet in one object.
  std::shared_ptr<RangeAdapter> ranges =
      NewRangeAdapter({.source = history_, .continuation = history_, .acknowledgement = history_});
  domain::analytics::Filler filler({.store = rollups,
                                    .source = ranges,
                                    .continuing = ranges.get(),
                                    .acknowledger = ranges.get(),
                                    .now = clock_.Func(),
                                    .loc = historytest::Berlin()});
  const domain::analytics::DayKey day =
      domain::analytics::DayOf(At("2026-03-08T12:00:00Z"), historytest::Berlin());
  const domain::analytics::FillResult filled = filler.Fill(c_, pharmacy_, {day.AddDays(-1), day});
  ASSERT_FALSE(filled.err) << filled.err.Message();
  ASSERT_EQ(filled.rollups.size(), 2u);
  EXPECT_EQ(filled.rollups[0].totals.orders, 0);
  EXPECT_EQ(filled.rollups[1].totals.orders, 50);
  // 50 orders at 5 grams each.
  EXPECT_DOUBLE_EQ(filled.rollups[1].totals.grams, 250);
  // Both days are fetched in a single source read from midnight to midnight.
  EXPECT_EQ(source_->Spans(),
            (std::vector<historytest::Span>{{Midnight(2026, 3, 7), Midnight(2026, 3, 9)}}));
  EXPECT_EQ(Stored().rows.size(), 50u);
  // The day without orders is saved as well.
  EXPECT_EQ(rollups->saved.size(), 2u);

  // The history's hand-out reaches the analytics and is acknowledged once
  // its day is stored.
  const domain::analytics::FillResult continued = filler.Continue(c_, pharmacy_);
  EXPECT_FALSE(continued.err) << continued.err.Message();
  // All rows were created on one day, so the whole history yields one rollup.
  ASSERT_EQ(continued.rollups.size(), 1u);
  EXPECT_EQ(continued.rollups[0].day, day);
  EXPECT_EQ(Stored().published, 1u);
  EXPECT_TRUE(filler.Continue(c_, pharmacy_).rollups.empty());
}

}  // namespace historybatchtest
}  // namespace kalvento::integrations::shop
