/*
 * Checks how daily order rollups are read, stored and served, and how background jobs fill them
 * per pharmacy. The Filler tests drive Fill, Lookup, Warm and Continue against in-memory fakes
 * shared through the fixture; the fakes count calls and can be told to fail or block. The fixture
 * also holds the clock, so "today" and the Berlin day borders are fixed. The FillJobs tests put a
 * gate in place of a real fill: where a test depends on a fill being in flight, it submits days,
 * waits until the round has entered the gate, and only then submits more, opens the gate or closes
 * the jobs.
 */
#include "internal/domain/analytics/filler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/domain/analytics/analytics_test_support.h"
#include "internal/domain/analytics/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::analytics {
namespace {

using testing::At;
using testing::Berlin;
using testing::Day;

using std::chrono::seconds;

// Callers pass UTC times while rollups are cut by Berlin days, so an order placed late in the UTC
// evening belongs to the next day's rollup.
Order PlacedAt(std::string_view at, double grams = 1) {
  return Order{
      .created_at = At(at),
      .delivery_type = "PICKUP",
      .items = {Item{.name = "Alpha", .amount = Num::Of(grams), .price_per_gram = Num::Of(10)}}};
}

// Answers range reads from a fixed order list and remembers every read.
class ScriptedSource : public OrderRangeSource,
                       public ContinuingOrderRange,
                       public RangeAcknowledger {
 public:
  errs::Result<std::vector<Order>> OrdersInRange(const ctx::Context& c, const tenant::ID&,
                                                 clock::Instant from, clock::Instant to) override {
    // Recorded before the block and refuse checks, so a read that fails is counted as well.
    reads.push_back({from, to});
    // Checked before refuse, so a blocked source never reaches the refusal. Wait returns once the
    // context has ended, and its error then tells a cancelled caller from a deadline that ran out.
    if (block) {
      c.Wait();
      return errs::Fail(c.Err());
    }
    if (refuse) return errs::Fail(refuse);
    std::vector<Order> out;
    for (const Order& o : orders) {
      // The range is half open: an order at exactly `to` belongs to the next day, so adjoining
      // ranges never count it twice.
      if (o.created_at >= from && o.created_at < to) out.push_back(o);
    }
    return out;
  }
  RangeBatch ContinueRange(const ctx::Context&, const tenant::ID&) override {
    ++continues;
    // The batch stays in place after it is handed out, so a second Continue in a test gets the
    // same orders again.
    return batch;
  }
  errs::Result<void> AcknowledgeRange(const ctx::Context&, const tenant::ID&) override {
    ++acks;
    return {};
  }

  std::vector<Order> orders;
  errs::Error refuse;
  bool block = false;
  std::vector<std::pair<clock::Instant, clock::Instant>> reads;
  RangeBatch batch;
  int continues = 0;
  int acks = 0;
};

// Rollups in memory; a day can be made to fail.
class MemoryRollups : public DayRollupStore {
 public:
  errs::Result<std::pair<bool, DayRollup>> DayRollupOf(const ctx::Context&, const tenant::ID&,
                                                       const DayKey& day) override {
    // Counted before the failure check and on a miss too, so the tests can prove from this number
    // that a lookup did not touch the store.
    ++reads;
    if (day == fail_day) return errs::Fail(kBroken);
    auto it = saved.find(day);
    // A missing day is a successful answer with false; only a failing store gives an error. Warm
    // depends on that difference to pick the days it has to fill.
    if (it == saved.end()) return std::pair{false, DayRollup{}};
    return std::pair{true, it->second};
  }
  errs::Result<void> SaveDayRollup(const ctx::Context&, const tenant::ID&,
                                   const DayRollup& rollup) override {
    if (rollup.day == fail_day) return errs::Fail(kBroken);
    saved[rollup.day] = rollup;
    return {};
  }
  const errs::Error kBroken = errs::New("disk on fire");
  std::map<DayKey, DayRollup> saved;
  // Makes both loading and saving of this day fail. Left at its default it matches only the empty
  // key, so real days pass.
  DayKey fail_day;
  int reads = 0;
};

class FillerTest : public ::testing::Test {
 protected:
  // Each call builds a new Filler over the same store and source, so a test can change the fakes
  // before or after it. The clock is read through the fixture, which means later changes to now_
  // reach a Filler that already exists. A timeout of zero selects the default limit.
  Filler Make(bool with_source = true, std::chrono::nanoseconds timeout = {}) {
    return Filler(FillerOptions{.store = store_,
                                .source = with_source ? source_ : nullptr,
                                .continuing = source_.get(),
                                .acknowledger = source_.get(),
                                .now = [this] { return now_; },
                                .loc = Berlin(),
                                .timeout = timeout});
  }
  std::vector<std::string> Days(const std::vector<DayRollup>& rollups) {
    std::vector<std::string> out;
    for (const DayRollup& r : rollups) out.push_back(r.day.String());
    return out;
  }

  const ctx::Context ctx_ = ctx::Background();
  std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>();
  std::shared_ptr<MemoryRollups> store_ = std::make_shared<MemoryRollups>();
  // This is 12:00 in Berlin, so today is 2024-06-01 and earlier days are past.
  clock::Instant now_ = At("2024-06-01T10:00:00Z");
};

TEST_F(FillerTest, OneReadOverTheSpanAndOnlyTheAskedDays) {
  // Berlin is two hours ahead of UTC here, so 05-01 starts at 04-30T22:00Z and 05-03 ends at
  // 05-03T22:00Z. The first order falls on 05-01, the third on 05-03 and the fourth just outside
  // the span. The order on 05-02 is inside the span, but its day was not asked for.
  source_->orders = {PlacedAt("2024-04-30T22:30:00Z"),  // 05-01 in Berlin
                     PlacedAt("2024-05-02T12:00:00Z"), PlacedAt("2024-05-03T21:59:00Z"),
                     PlacedAt("2024-05-03T22:00:00Z"),  // 05-04 in Berlin
                     Order{.items = {}}};
  Filler f = Make();
  // The days are out of order and one is repeated; the result must be sorted and hold each day
  // once.
  const FillResult r =
      f.Fill(ctx_, testing::Pharmacy(), {Day("2024-05-03"), Day("2024-05-01"), Day("2024-05-03")});
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_EQ(source_->reads.size(), 1u);
  EXPECT_EQ(source_->reads[0].first, At("2024-04-30T22:00:00Z"));
  EXPECT_EQ(source_->reads[0].second, At("2024-05-03T22:00:00Z"));
  EXPECT_EQ(Days(r.rollups), (std::vector<std::string>{"2024-05-01", "2024-05-03"}));
  EXPECT_EQ(r.rollups[0].totals.orders, 1);
  EXPECT_EQ(r.rollups[1].totals.orders, 1);
  EXPECT_EQ(store_->saved.size(), 2u);
  // An empty day key is dropped, and with no day left the source is not read, so the count below
  // stays at one.
  EXPECT_EQ(f.Fill(ctx_, testing::Pharmacy(), {DayKey()}).rollups.size(), 0u);
  EXPECT_EQ(source_->reads.size(), 1u);
}

TEST_F(FillerTest, TodayStaysInMemoryForTheWindowAndTomorrowNowhere) {
  source_->orders = {PlacedAt("2024-06-01T08:00:00Z", 2)};
  Filler f = Make();
  const FillResult r = f.Fill(ctx_, testing::Pharmacy(), {Day("2024-06-01"), Day("2024-06-02")});
  ASSERT_FALSE(r.err);
  EXPECT_EQ(Days(r.rollups), (std::vector<std::string>{"2024-06-01", "2024-06-02"}));
  EXPECT_EQ(r.rollups[0].totals.grams, 2);
  EXPECT_EQ(r.rollups[1].totals, Totals());
  EXPECT_TRUE(store_->saved.empty());

  // Today's rollup is served from memory while it is younger than 90 seconds: at 89 it is found,
  // and one second later it is gone.
  now_ += seconds(89);
  auto today = f.Lookup(ctx_, testing::Pharmacy(), Day("2024-06-01"));
  ASSERT_TRUE(today);
  EXPECT_TRUE(today->first);
  EXPECT_EQ(today->second, r.rollups[0]);
  EXPECT_EQ(store_->reads, 0);
  now_ += seconds(1);
  EXPECT_FALSE(f.Lookup(ctx_, testing::Pharmacy(), Day("2024-06-01")).value().first);
  // Another pharmacy never sees it.
  now_ -= seconds(30);
  // The clock is back at 60 seconds, inside the window, so this miss comes from the other pharmacy
  // and not from age.
  EXPECT_FALSE(f.Lookup(ctx_, tenant::MustParse("sued"), Day("2024-06-01")).value().first);
  // Past days come from the store.
  EXPECT_FALSE(f.Lookup(ctx_, testing::Pharmacy(), Day("2024-05-31")).value().first);
  // Exactly one read, made for 05-31. The two misses for today above did not fall through to the
  // store.
  EXPECT_EQ(store_->reads, 1);
  // A day that has not begun is known to have no figures, stored or not.
  auto tomorrow = f.Lookup(ctx_, testing::Pharmacy(), Day("2024-06-02"));
  ASSERT_TRUE(tomorrow);
  EXPECT_TRUE(tomorrow->first);
  EXPECT_EQ(tomorrow->second.day, Day("2024-06-02"));
  EXPECT_EQ(tomorrow->second.totals, Totals());
  EXPECT_EQ(store_->reads, 1);
  EXPECT_TRUE(store_->saved.empty());
}

// Days are saved in order and the first failure ends the run: 05-01 is kept and returned, 05-02 is
// named in the error, and 05-03 is never saved. The store's own error stays in the chain, so
// errs::Is still finds it.
TEST_F(FillerTest, StoreFailureKeepsTheDaysBefore) {
  store_->fail_day = Day("2024-05-02");
  Filler f = Make();
  const FillResult r =
      f.Fill(ctx_, testing::Pharmacy(), {Day("2024-05-01"), Day("2024-05-02"), Day("2024-05-03")});
  EXPECT_EQ(Days(r.rollups), (std::vector<std::string>{"2024-05-01"}));
  EXPECT_TRUE(store_->saved.contains(Day("2024-05-01")));
  EXPECT_FALSE(store_->saved.contains(Day("2024-05-03")));
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(apperr::HasCode(r.err, "analytics.day_fill_failed"));
  EXPECT_TRUE(errs::Is(r.err, store_->kBroken));
  EXPECT_EQ(AsError(r.err)->value(), "2024-05-02");
  EXPECT_EQ(r.err.Message(), "analytics: day rollup fill failed: disk on fire");
}

TEST_F(FillerTest, ReadFailures) {
  {
    SCOPED_TRACE("no source");
    const FillResult r = Make(false).Fill(ctx_, testing::Pharmacy(), {Day("2024-05-01")});
    EXPECT_TRUE(apperr::HasCode(r.err, "analytics.source_unsupported"));
    EXPECT_EQ(r.err.Message(), "analytics: the order source cannot answer a range query");
    EXPECT_FALSE(Make(false).Supports());
  }
  {
    SCOPED_TRACE("refused");
    source_->refuse = errs::New("shop says no");
    const FillResult r = Make().Fill(ctx_, testing::Pharmacy(), {Day("2024-05-01")});
    EXPECT_TRUE(apperr::HasCode(r.err, "analytics.day_fill_failed"));
    EXPECT_TRUE(errs::Is(r.err, source_->refuse));
    source_->refuse = {};
  }
  {
    SCOPED_TRACE("caller's context ended: the default limit is named");
    // No timeout is given, so the message names the default of three minutes although the call
    // ends at once. The wrapped cause is what shows that the caller cancelled.
    auto [c, cancel] = ctx::WithCancel(ctx_);
    cancel();
    source_->block = true;
    const FillResult r = Make().Fill(c, testing::Pharmacy(), {Day("2024-05-01")});
    EXPECT_TRUE(apperr::HasCode(r.err, "internal.timeout"));
    EXPECT_EQ(r.err.Message(), "analytics: range crawl exceeded 3m0s");
    EXPECT_TRUE(errs::Is(r.err, ctx::kCanceled));
  }
  {
    SCOPED_TRACE("own limit ran out");
    source_->block = true;
    // The caller's context never ends here; the 20 ms limit passed to the Filler is what releases
    // the blocked source.
    const FillResult r = Make(true, std::chrono::milliseconds(20))
                             .Fill(ctx_, testing::Pharmacy(), {Day("2024-05-01")});
    EXPECT_EQ(r.err.Message(), "analytics: range crawl exceeded 20ms");
    EXPECT_TRUE(errs::Is(r.err, ctx::kDeadlineExceeded));
  }
  {
    SCOPED_TRACE("bad tenant");
    // The source still blocks from the steps above, so getting the tenant error at once shows that
    // the tenant is checked before anything is read.
    const FillResult r = Make().Fill(ctx_, tenant::ID(), {Day("2024-05-01")});
    EXPECT_TRUE(apperr::HasCode(r.err, "tenant.unknown"));
    EXPECT_FALSE(Make().Lookup(ctx_, tenant::ID(), Day("2024-05-01")));
  }
}

TEST_F(FillerTest, WarmFillsOnlyMissingPastDays) {
  Filler f = Make();
  // The 29 past days of the month ending 2024-06-01 are 05-03 .. 05-31.
  for (DayKey d = Day("2024-05-03"); d.Before(Day("2024-06-01")); d = d.AddDays(1)) {
    store_->saved[d] = DayRollup{.day = d};
  }
  FillResult r = f.Warm(ctx_, testing::Pharmacy());
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.rollups.empty());
  EXPECT_TRUE(source_->reads.empty());
  // One store lookup per past day. Today, the thirtieth day of the month, is not looked up.
  EXPECT_EQ(store_->reads, 29);

  store_->saved.erase(Day("2024-05-05"));
  store_->saved.erase(Day("2024-05-20"));
  r = f.Warm(ctx_, testing::Pharmacy());
  ASSERT_FALSE(r.err);
  // Two gaps give a single read from the start of the first to the end of the last. The days
  // between are covered by the read but not refilled, as they are already stored.
  ASSERT_EQ(source_->reads.size(), 1u);
  EXPECT_EQ(source_->reads[0].first, Day("2024-05-05").Start(Berlin()));
  EXPECT_EQ(source_->reads[0].second, Day("2024-05-20").End(Berlin()));
  EXPECT_EQ(Days(r.rollups), (std::vector<std::string>{"2024-05-05", "2024-05-20"}));

  store_->fail_day = Day("2024-05-10");
  r = f.Warm(ctx_, testing::Pharmacy());
  EXPECT_TRUE(apperr::HasCode(r.err, "analytics.day_fill_failed"));
  // The day is present in the map, but its lookup fails; Warm reports that day and does not treat
  // it as missing.
  EXPECT_EQ(AsError(r.err)->value(), "2024-05-10");
  EXPECT_TRUE(Make(false).Warm(ctx_, testing::Pharmacy()).rollups.empty());
}

TEST_F(FillerTest, ContinueAcknowledgesOnlyAfterStoring) {
  Filler f = Make();
  {
    SCOPED_TRACE("empty batch");
    FillResult r = f.Continue(ctx_, testing::Pharmacy());
    EXPECT_FALSE(r.err);
    EXPECT_TRUE(r.rollups.empty());
    EXPECT_EQ(source_->acks, 0);
  }
  {
    SCOPED_TRACE("a batch that came with an error");
    const errs::Error partial = errs::New("page 3 missing");
    // The order without a creation time belongs to no day, so three orders give two rollups.
    source_->batch = RangeBatch{
        .orders = {PlacedAt("2024-05-02T10:00:00Z"), PlacedAt("2024-05-04T10:00:00Z"), Order{}},
        .err = partial};
    FillResult r = f.Continue(ctx_, testing::Pharmacy());
    EXPECT_EQ(Days(r.rollups), (std::vector<std::string>{"2024-05-02", "2024-05-04"}));
    EXPECT_EQ(store_->saved.size(), 2u);
    // An error that came with the batch does not hold back the acknowledgement: the orders that
    // did arrive are stored, so they are acknowledged, and the error is passed on unchanged.
    EXPECT_EQ(source_->acks, 1);
    EXPECT_TRUE(errs::Is(r.err, partial));
    EXPECT_EQ(r.err.Message(), "page 3 missing");
  }
  {
    SCOPED_TRACE("a store failure is not acknowledged");
    store_->fail_day = Day("2024-05-04");
    source_->batch.err = {};
    FillResult r = f.Continue(ctx_, testing::Pharmacy());
    // Still one from the step before. 05-04 could not be saved, and acknowledging the batch would
    // mark orders as done that were not fully stored.
    EXPECT_EQ(source_->acks, 1);
    EXPECT_TRUE(apperr::HasCode(r.err, "analytics.day_fill_failed"));
  }
}

// A fill function the test releases round by round.
class GatedFill {
 public:
  // The returned function holds a pointer to this gate, so the gate must outlive the jobs that
  // call it. The tests declare the gate first, which makes it the last to be destroyed.
  FillFunc Func() {
    return [this](const ctx::Context& c, const tenant::ID&, const std::vector<DayKey>& days) {
      sync::MutexLock lock(mu_);
      // Noted before blocking, so WaitRounds returns while the fill is still held at the gate.
      rounds_.push_back(days);
      // Wakes WaitRounds. The wait that follows polls every 5 ms because a cancelled context does
      // not signal cv_; with a plain wait, closing the jobs would leave the fill stuck.
      cv_.NotifyAll();
      while (!open_ && !c.Done()) cv_.WaitFor(lock, std::chrono::milliseconds(5));
      if (c.Done()) return FillResult{.err = c.Err()};
      FillResult r;
      // The min keeps the unsigned subtraction from wrapping: 10 days with 1 omitted keep 9, and 3
      // days with 5 omitted would keep 0. Days are dropped from the end.
      const std::size_t keep = days.size() - std::min(days.size(), omit_);
      for (std::size_t i = 0; i < keep; ++i) r.rollups.push_back(DayRollup{.day = days[i]});
      return r;
    };
  }
  // The gate stays open from then on, so later rounds pass without waiting. A second call can only
  // change how many days are omitted.
  void Open(std::size_t omit = 0) {
    sync::MutexLock lock(mu_);
    omit_ = omit;
    open_ = true;
    cv_.NotifyAll();
  }
  void WaitRounds(std::size_t n) {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [&] { return rounds_.size() >= n; });
  }
  std::vector<std::vector<DayKey>> Rounds() {
    sync::MutexLock lock(mu_);
    return rounds_;
  }

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  bool open_ KV_GUARDED_BY(mu_) = false;
  std::size_t omit_ KV_GUARDED_BY(mu_) = 0;
  std::vector<std::vector<DayKey>> rounds_ KV_GUARDED_BY(mu_);
};

std::vector<DayKey> Span(std::string_view first, int n) {
  std::vector<DayKey> out;
  for (int i = 0; i < n; ++i) out.push_back(Day(first).AddDays(i));
  return out;
}

// Polls for at least four seconds in all, then records a test failure and returns an empty
// snapshot, so a stuck job cannot hang the test run.
FillJobSnapshot WaitFinished(FillJobs& jobs, const tenant::ID& t) {
  for (int i = 0; i < 2000; ++i) {
    auto [s, ok] = jobs.Snapshot(t);
    if (ok && s.state != FillJobState::kRunning) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "the job did not finish";
  return {};
}

TEST(FillJobsTest, RangeLimits) {
  GatedFill gate;
  FillJobs jobs(ctx::Background(), seconds(60), gate.Func());
  EXPECT_TRUE(errs::Is(jobs.Submit(testing::Pharmacy(), Span("2024-01-01", 181)).error(),
                       kErrInvalidJobRange));
  EXPECT_TRUE(errs::Is(jobs.Submit(testing::Pharmacy(), {DayKey()}).error(), kErrInvalidJobRange));
  EXPECT_TRUE(
      apperr::HasCode(jobs.Submit(tenant::ID(), Span("2024-01-01", 1)).error(), "tenant.unknown"));
  // None of the refused submissions may leave a job behind.
  EXPECT_FALSE(jobs.Snapshot(testing::Pharmacy()).second);

  auto first = jobs.Submit(testing::Pharmacy(), Span("2024-01-01", 120));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state, FillJobState::kRunning);
  EXPECT_EQ(first->total, 120);
  // Makes sure the first fill has already taken its 120 days. Otherwise the days added below might
  // join the same round, and the test could not count on two.
  gate.WaitRounds(1);
  // 70 new days would make 190.
  EXPECT_TRUE(errs::Is(jobs.Submit(testing::Pharmacy(), Span("2024-06-01", 70)).error(),
                       kErrJobRangeLimit));
  // 60 days of which 20 are new: 140 on the same job.
  auto more = jobs.Submit(testing::Pharmacy(), Span("2024-03-21", 60));
  ASSERT_TRUE(more);
  EXPECT_EQ(more->total, 140);
  EXPECT_GT(more->revision, first->revision);
  gate.Open();
  const FillJobSnapshot done = WaitFinished(jobs, testing::Pharmacy());
  EXPECT_EQ(done.state, FillJobState::kCompleted);
  EXPECT_EQ(done.completed, 140);
  const auto rounds = gate.Rounds();
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_EQ(rounds[1].size(), 20u);
  EXPECT_EQ(rounds[1].front(), Day("2024-04-30"));
}

TEST(FillJobsTest, OmittedDaysFailTheJobAndTheNextSubmissionStartsAnew) {
  GatedFill gate;
  // Opened before the submission, so the fill runs straight through and returns 9 of its 10 days.
  gate.Open(1);
  FillJobs jobs(ctx::Background(), seconds(60), gate.Func());
  ASSERT_TRUE(jobs.Submit(testing::Pharmacy(), Span("2024-01-01", 10)));
  const FillJobSnapshot failed = WaitFinished(jobs, testing::Pharmacy());
  EXPECT_EQ(failed.state, FillJobState::kFailed);
  EXPECT_EQ(failed.completed, 9);
  EXPECT_TRUE(errs::Is(failed.err, kErrFillOmittedDays));

  gate.Open(0);
  auto next = jobs.Submit(testing::Pharmacy(), Span("2024-01-01", 3));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->state, FillJobState::kRunning);
  // The same days were done in the failed job, yet the new job counts from zero and carries
  // nothing over.
  EXPECT_EQ(next->completed, 0);
  EXPECT_EQ(next->total, 3);
  EXPECT_EQ(WaitFinished(jobs, testing::Pharmacy()).completed, 3);
}

TEST(FillJobsTest, CloseEndsABlockedFill) {
  GatedFill gate;
  FillJobs jobs(ctx::Background(), seconds(60), gate.Func());
  ASSERT_TRUE(jobs.Submit(testing::Pharmacy(), Span("2024-01-01", 5)));
  gate.WaitRounds(1);
  jobs.Close();
  // Read without waiting: once Close returns, the job must already be settled. The gate is never
  // opened, so only the cancelled context can end this fill.
  auto [s, ok] = jobs.Snapshot(testing::Pharmacy());
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.state, FillJobState::kFailed);
  EXPECT_TRUE(errs::Is(s.err, ctx::kCanceled));
  EXPECT_TRUE(errs::Is(jobs.Submit(testing::Pharmacy(), Span("2024-01-01", 1)).error(),
                       kErrJobsUnavailable));
  // Closing a second time must be harmless.
  jobs.Close();
}

TEST(FillJobsTest, JobsBeyondTheWorkersWaitAndCloseSettlesThemToo) {
  GatedFill gate;
  FillJobs jobs(ctx::Background(), seconds(60), gate.Func());
  std::vector<tenant::ID> pharmacies;
  // One pharmacy for each worker, one for each waiting place, and one more that has to be refused.
  for (std::size_t i = 0; i < kFillWorkers + kMaxWaitingFills + 1; ++i) {
    pharmacies.push_back(tenant::MustParse("pharmacy-" + std::to_string(i)));
  }
  for (int i = 0; i < kFillWorkers; ++i) {
    ASSERT_TRUE(jobs.Submit(pharmacies[i], Span("2024-01-01", 2)));
  }
  // Without this wait, the first jobs could still occupy waiting places, and a later submission
  // would be refused too early.
  gate.WaitRounds(kFillWorkers);  // every worker holds a blocked fill
  for (std::size_t i = kFillWorkers; i + 1 < pharmacies.size(); ++i) {
    auto waiting = jobs.Submit(pharmacies[i], Span("2024-01-01", 2));
    ASSERT_TRUE(waiting);
    // A job that waits for a worker already reports running; callers see no separate queued state.
    EXPECT_EQ(waiting->state, FillJobState::kRunning);
  }
  EXPECT_EQ(gate.Rounds().size(), static_cast<std::size_t>(kFillWorkers));
  EXPECT_TRUE(
      errs::Is(jobs.Submit(pharmacies.back(), Span("2024-01-01", 2)).error(), kErrJobsUnavailable));
  EXPECT_FALSE(jobs.Snapshot(pharmacies.back()).second);

  jobs.Close();
  // Leaves out the last pharmacy, which was refused and has no job. The waiting jobs never entered
  // the gate, yet they end with the same cancelled error as the blocked ones.
  for (std::size_t i = 0; i + 1 < pharmacies.size(); ++i) {
    auto [s, ok] = jobs.Snapshot(pharmacies[i]);
    ASSERT_TRUE(ok);
    EXPECT_EQ(s.state, FillJobState::kFailed) << i;
    EXPECT_TRUE(errs::Is(s.err, ctx::kCanceled)) << i;
  }
}

// A missing fill function, a zero duration and an already cancelled base context each make Submit
// refuse, even though the tenant and the days are valid.
TEST(FillJobsTest, UnusableJobsRefuse) {
  EXPECT_TRUE(errs::Is(FillJobs(ctx::Background(), seconds(60), nullptr)
                           .Submit(testing::Pharmacy(), Span("2024-01-01", 1))
                           .error(),
                       kErrJobsUnavailable));
  GatedFill gate;
  EXPECT_TRUE(errs::Is(FillJobs(ctx::Background(), std::chrono::nanoseconds(0), gate.Func())
                           .Submit(testing::Pharmacy(), Span("2024-01-01", 1))
                           .error(),
                       kErrJobsUnavailable));
  auto [base, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_TRUE(errs::Is(FillJobs(base, seconds(60), gate.Func())
                           .Submit(testing::Pharmacy(), Span("2024-01-01", 1))
                           .error(),
                       kErrJobsUnavailable));
}

}  // namespace
}  // namespace kalvento::domain::analytics
