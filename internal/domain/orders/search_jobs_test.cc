/*
 * Tests the filter's limits and the job registry through its public operations, with a clock moved
 * by hand, counted identifiers and a hook that records its calls. Most registry tests share one
 * fixture, start jobs through it and read the outcome back as snapshots. Time moves only when a
 * test advances the clock, so expiry can be checked to the nanosecond without waiting. The last
 * test runs eight threads against one registry and checks rules that must hold for every
 * interleaving, not one fixed sequence of results.
 */
#include "internal/domain/orders/search_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "internal/domain/orders/orders_test_support.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::orders {
namespace {

using namespace std::chrono_literals;
using fixtures::CodeOf;
using fixtures::ErrorOf;
using fixtures::OtherPharmacy;
using fixtures::Pharmacy;

// A clock the test moves by hand; read from any thread.
class ManualClock {
 public:
  clock::Instant Now() const { return clock::Instant(std::chrono::nanoseconds(ns_.load())); }
  void Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  // Begins at midnight on 1 June 2026. It is atomic because the threaded test advances it while
  // other threads read it through the registry.
  std::atomic<std::int64_t> ns_{
      std::chrono::nanoseconds(
          (std::chrono::sys_days(std::chrono::year(2026) / 6 / 1)).time_since_epoch())
          .count()};
};

// What one call of the failure hook received, copied so that it can be compared after the call.
struct HookCall {
  tenant::ID tenant;
  JobID id;
  errs::Error err;
};

// Builds a fresh registry for each test. The minter counts up from job-1, so identifiers never
// repeat within a test, and the hook takes its own mutex because it may run on several threads at
// once.
class SearchJobsTest : public ::testing::Test {
 protected:
  SearchJobsTest() {
    jobs = NewSearchJobs([this] { return clock.Now(); },
                         [this] { return "job-" + std::to_string(++minted); },
                         [this](const tenant::ID& t, const JobID& id, const errs::Error& err) {
                           sync::MutexLock lock(hook_mu);
                           hooks.push_back({t, id, err});
                         });
  }
  // On a refused start the test is marked failed but goes on with an empty identifier, which
  // matches no job.
  JobID StartFor(const tenant::ID& t) {
    auto id = jobs->Start(t, {.min_age_days = 30, .query = ""});
    EXPECT_TRUE(id) << id.error().Message();
    return id ? *id : JobID();
  }

  ManualClock clock;
  std::atomic<int> minted{0};
  sync::Mutex hook_mu;
  std::vector<HookCall> hooks KV_GUARDED_BY(hook_mu);
  std::shared_ptr<SearchJobs> jobs KV_GUARDED_BY(hook_mu);
};

TEST(SearchFilterTest, AgeQueryLengthAndControls) {
  struct Case {
    const char* name;
    SearchFilter filter;
    std::string_view code;
    // Stays 0 for cases that leave it out, which also checks that a malformed query reports no
    // count.
    std::int64_t count = 0;
  } cases[] = {
      {"age 0", {0, ""}, "validation.out_of_range", 0},
      {"age 36501", {36501, ""}, "validation.out_of_range", 36501},
      {"age 1", {1, ""}, ""},
      {"age 36500", {36500, ""}, ""},
      {"128 characters", {7, std::string(128, 'q')}, ""},
      {"129 characters", {7, std::string(129, 'q')}, "validation.too_long", 129},
      {"65 emoji",
       {7,
        [] {
          std::string s;
          // Four UTF-8 bytes but two UTF-16 units each: 65 of them make 130 units, over the limit
          // of 128, although there are fewer than 128 characters.
          for (int i = 0; i < 65; ++i) s += "\xF0\x9F\x98\x80";
          return s;
        }()},
       "validation.too_long",
       130},
      {"line feed", {7, "M\xC3\xBCller\nBerlin"}, "validation.malformed"},
      {"line separator",
       {7,
        "a\xE2\x80\xA8"
        "b"},
       "validation.malformed"},
      {"blanks kept, not trimmed", {7, "  "}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.filter.Validate();
    if (c.code.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r);
    const OrderError e = ErrorOf(r.error());
    EXPECT_EQ(e.code.String(), c.code);
    EXPECT_EQ(e.count, c.count);
  }
  // The text names both bounds, while the error itself carries only the count and the upper limit.
  EXPECT_EQ((SearchFilter{0, ""}).Validate().error().Message(),
            "orders: minAgeDays 0 is outside [1, 36500]");
}

TEST(NewSearchJobsTest, RequiresAClock) {
  try {
    auto jobs = NewSearchJobs(
        nullptr, [] { return JobID("x"); }, nullptr);
    FAIL() << "no panic";
  } catch (const errs::Panic& p) {
    // Caught by hand rather than with a throw assertion, so that the text can be compared too.
    EXPECT_STREQ(p.what(), "orders: NewSearchJobs requires a clock");
  }
}

TEST_F(SearchJobsTest, StartRefusesBadTenantsFiltersAndIdentifiers) {
  // A default tenant is refused before the filter is looked at; this filter would pass.
  EXPECT_EQ(CodeOf(jobs->Start(tenant::ID(), {30, ""})), "internal.error");
  EXPECT_EQ(CodeOf(jobs->Start(Pharmacy(), {0, ""})), "validation.out_of_range");

  auto fixed = NewSearchJobs([this] { return clock.Now(); }, [] { return JobID("same"); }, nullptr);
  ASSERT_TRUE(fixed->Start(Pharmacy(), {30, ""}));
  // The first job still holds the identifier, so the second start is refused instead of replacing
  // it.
  EXPECT_EQ(CodeOf(fixed->Start(Pharmacy(), {30, ""})), "internal.error");
  auto blank = NewSearchJobs([this] { return clock.Now(); }, [] { return JobID(); }, nullptr);
  EXPECT_EQ(CodeOf(blank->Start(Pharmacy(), {30, ""})), "internal.error");
}

TEST_F(SearchJobsTest, AJobRunsToDoneAndIsKeptFromOtherPharmacies) {
  const JobID id = StartFor(Pharmacy());
  auto first = jobs->Snapshot(Pharmacy(), id);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state, kSearchRunning);
  // Before the first report the page budget is the registry's own 150.
  EXPECT_EQ(first->progress, (SearchProgress{0, 150, 0}));

  EXPECT_TRUE(jobs->Report(Pharmacy(), id, 3, 12, 2));
  EXPECT_EQ(jobs->Snapshot(Pharmacy(), id)->progress, (SearchProgress{3, 12, 2}));
  // Out-of-range values are clamped, not refused: page -3 and collected -1 become 0, and a budget
  // of 0 becomes 150.
  EXPECT_TRUE(jobs->Report(Pharmacy(), id, -3, 0, -1));
  EXPECT_EQ(jobs->Snapshot(Pharmacy(), id)->progress, (SearchProgress{0, 150, 0}));

  // Another pharmacy neither sees nor changes it.
  EXPECT_FALSE(jobs->Snapshot(OtherPharmacy(), id));
  EXPECT_FALSE(jobs->Cancel(OtherPharmacy(), id));
  EXPECT_FALSE(jobs->Report(OtherPharmacy(), id, 1, 12, 0));
  EXPECT_FALSE(jobs->Complete(OtherPharmacy(), id, {}));
  EXPECT_FALSE(jobs->Fail(OtherPharmacy(), id, errs::New("x")));
  EXPECT_EQ(jobs->CancelAll(OtherPharmacy()), 0);
  EXPECT_EQ(jobs->Snapshot(Pharmacy(), id)->state, kSearchRunning);

  std::vector<Order> found = {fixtures::MakeOrder("A-1", kStatusComplete)};
  EXPECT_TRUE(jobs->Complete(Pharmacy(), id, found));
  // Emptying the caller's list must not reach the job, which keeps its own copy.
  found.clear();
  auto done = jobs->Snapshot(Pharmacy(), id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, kSearchDone);
  ASSERT_EQ(done->orders.size(), 1U);
  EXPECT_EQ(done->orders[0].number.String(), "A-1");
  // Final: nothing changes it any more.
  EXPECT_FALSE(jobs->Report(Pharmacy(), id, 4, 12, 1));
  EXPECT_FALSE(jobs->Cancel(Pharmacy(), id));
  EXPECT_FALSE(jobs->Fail(Pharmacy(), id, errs::New("late")));
  EXPECT_EQ(jobs->Snapshot(Pharmacy(), id)->state, kSearchDone);
  // Both refused failures, the stranger's and the late one, must have skipped the hook.
  EXPECT_TRUE(hooks.empty());
  EXPECT_FALSE(jobs->Snapshot(Pharmacy(), "job-unknown"));
}

TEST_F(SearchJobsTest, FailureStatesAndTheHook) {
  const JobID cancelled = StartFor(Pharmacy());
  // Wrapped with %w, so the cancellation is found only by looking through the chain, not by
  // comparing the error itself.
  const errs::Error stopped = errs::Errorf("shop: list orders: %w", ctx::kCanceled);
  EXPECT_TRUE(jobs->Fail(Pharmacy(), cancelled, stopped));
  EXPECT_EQ(jobs->Snapshot(Pharmacy(), cancelled)->state, kSearchCancelled);

  const JobID failed = StartFor(Pharmacy());
  // A passed deadline is not a cancellation and ends as an error.
  EXPECT_TRUE(jobs->Fail(Pharmacy(), failed, errs::Errorf("x: %w", ctx::kDeadlineExceeded)));
  EXPECT_EQ(jobs->Snapshot(Pharmacy(), failed)->state, kSearchError);
  const JobID no_error = StartFor(Pharmacy());
  EXPECT_TRUE(jobs->Fail(Pharmacy(), no_error, errs::Error()));
  EXPECT_EQ(jobs->Snapshot(Pharmacy(), no_error)->state, kSearchError);
  // The cancelled search reaches the hook like the other two; the hook tells them apart by the
  // error it gets.
  ASSERT_EQ(hooks.size(), 3U);
  EXPECT_EQ(hooks[0].tenant, Pharmacy());
  EXPECT_EQ(hooks[0].id, cancelled);
  EXPECT_EQ(hooks[0].err, stopped);

  // A late failure after a cancel answers false and calls no hook.
  const JobID late = StartFor(Pharmacy());
  EXPECT_TRUE(jobs->Cancel(Pharmacy(), late));
  EXPECT_FALSE(jobs->Fail(Pharmacy(), late, errs::New("late")));
  EXPECT_EQ(hooks.size(), 3U);
}

TEST_F(SearchJobsTest, TheHookRunsOutsideTheLock) {
  std::optional<SearchSnapshot> seen;
  // A hook that reads the registry it was called from.
  std::shared_ptr<SearchJobs> reentrant;
  // The lambda captures the pointer by reference, and it is set by the time Fail runs the hook.
  // Were the hook called under the lock, Snapshot would ask for a mutex its own thread already
  // holds.
  reentrant = NewSearchJobs([this] { return clock.Now(); }, [] { return JobID("only"); },
                            [&](const tenant::ID& t, const JobID& id, const errs::Error&) {
                              seen = reentrant->Snapshot(t, id);
                            });
  auto id = reentrant->Start(Pharmacy(), {30, ""});
  ASSERT_TRUE(id);
  EXPECT_TRUE(reentrant->Fail(Pharmacy(), *id, errs::New("shop: unreachable")));
  ASSERT_TRUE(seen);
  // The hook already sees the final state, since the change is made before it is called.
  EXPECT_EQ(seen->state, kSearchError);
}

TEST_F(SearchJobsTest, CancelAllCancelsOnlyTheTenantsRunningJobs) {
  const JobID a = StartFor(Pharmacy());
  const JobID b = StartFor(Pharmacy());
  const JobID done = StartFor(Pharmacy());
  const JobID other = StartFor(OtherPharmacy());
  ASSERT_TRUE(jobs->Complete(Pharmacy(), done, {}));
  // Counts a and b; the finished job and the other pharmacy's job are passed over.
  EXPECT_EQ(jobs->CancelAll(Pharmacy()), 2);
  EXPECT_EQ(jobs->Snapshot(Pharmacy(), a)->state, kSearchCancelled);
  EXPECT_EQ(jobs->Snapshot(Pharmacy(), b)->state, kSearchCancelled);
  EXPECT_EQ(jobs->Snapshot(Pharmacy(), done)->state, kSearchDone);
  EXPECT_EQ(jobs->Snapshot(OtherPharmacy(), other)->state, kSearchRunning);
  EXPECT_EQ(jobs->CancelAll(Pharmacy()), 0);
}

TEST_F(SearchJobsTest, LifeEndsThirtyMinutesAfterTheLastChangeAndPollingDoesNotExtendIt) {
  const JobID id = StartFor(Pharmacy());
  clock.Advance(20min);
  // Moves the end of life from minute 30 to minute 50, so the polls below outlive the original
  // limit.
  ASSERT_TRUE(jobs->Report(Pharmacy(), id, 1, 12, 0));
  // Polled every minute, it still ends 30 minutes after the report.
  for (int i = 0; i < 30; ++i) {
    clock.Advance(1min);
    ASSERT_TRUE(jobs->Snapshot(Pharmacy(), id)) << i;
  }
  // At exactly 30 minutes after the report the job is still there; one nanosecond more puts its
  // expiry strictly before now.
  clock.Advance(1ns);
  EXPECT_FALSE(jobs->Snapshot(Pharmacy(), id));
  EXPECT_FALSE(jobs->Report(Pharmacy(), id, 2, 12, 0));

  // A finished job lives as long after its last change.
  const JobID finished = StartFor(Pharmacy());
  ASSERT_TRUE(jobs->Complete(Pharmacy(), finished, {}));
  clock.Advance(30min);
  EXPECT_TRUE(jobs->Snapshot(Pharmacy(), finished));
  clock.Advance(1ns);
  EXPECT_FALSE(jobs->Snapshot(Pharmacy(), finished));
}

TEST_F(SearchJobsTest, TheTwentyFirstStartEvictsTheOldestOfAnyPharmacy) {
  const JobID oldest = StartFor(OtherPharmacy());
  std::vector<JobID> ids = {oldest};
  for (int i = 1; i < 20; ++i) {
    // Nineteen seconds in all, far below the time to live, so a job missing later was evicted and
    // did not expire.
    clock.Advance(1s);
    ids.push_back(StartFor(Pharmacy()));
  }
  // Finished jobs count as much as running ones.
  ASSERT_TRUE(jobs->Complete(Pharmacy(), ids[1], {}));
  EXPECT_TRUE(jobs->Snapshot(OtherPharmacy(), oldest));
  // The registry holds 20 jobs at this point, so this start pushes out the first one.
  const JobID newest = StartFor(Pharmacy());
  EXPECT_FALSE(jobs->Snapshot(OtherPharmacy(), oldest));
  // Its runner learns it from its next report and stops.
  EXPECT_FALSE(jobs->Report(OtherPharmacy(), oldest, 2, 12, 0));
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_TRUE(jobs->Snapshot(Pharmacy(), ids[i])) << i;
  EXPECT_TRUE(jobs->Snapshot(Pharmacy(), newest));
  // One start more evicts the finished job, although its last change is more recent than that of
  // the running jobs.
  const JobID next = StartFor(Pharmacy());
  EXPECT_FALSE(jobs->Snapshot(Pharmacy(), ids[1]));
  EXPECT_TRUE(jobs->Snapshot(Pharmacy(), next));
}

// Runners, pollers and starters of several pharmacies at once: every job is
// seen only by its pharmacy, states only move forward, at most 20 jobs live
// and every failure reported true reaches the hook once.
TEST_F(SearchJobsTest, SharedByManyThreads) {
  const tenant::ID tenants[] = {Pharmacy(), OtherPharmacy(), tenant::MustParse("apotheke-west"),
                                tenant::MustParse("apotheke-ost")};
  std::atomic<int> failed_true{0};
  std::atomic<int> broken{0};
  sync::Mutex ids_mu;
  std::vector<std::pair<tenant::ID, JobID>> all_ids;
  constexpr int kRounds = 200;
  {
    // The threads join when this block ends, so the checks after it read settled values.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        // Eight threads share four tenants, so each pharmacy is driven by two threads that can
        // cancel each other's jobs.
        const tenant::ID& me = tenants[t % 4];
        const tenant::ID& stranger = tenants[(t + 1) % 4];
        for (int round = 0; round < kRounds; ++round) {
          auto started = jobs->Start(me, {30, "m\xC3\xBCller"});
          if (!started) {
            ++broken;
            continue;
          }
          const JobID id = *started;
          {
            sync::MutexLock lock(ids_mu);
            all_ids.emplace_back(me, id);
          }
          if (jobs->Snapshot(stranger, id) || jobs->Cancel(stranger, id)) ++broken;
          SearchState last = kSearchRunning;
          for (int step = 1; step <= 12; ++step) {
            // False is expected here: starts on other threads may have evicted the job, or the
            // pharmacy's other thread may have cancelled it.
            if (!jobs->Report(me, id, step, 12, step / 2)) break;
            auto snap = jobs->Snapshot(me, id);
            if (!snap) break;  // evicted by a newer job
            if (last.IsTerminal() && snap->state != last) ++broken;
            last = snap->state;
            if (snap->progress.page < 0 || snap->progress.max_pages < 1) ++broken;
          }
          // Rounds take turns ending by completion, failure and cancellation. The first and last
          // ignore the answer, because the job may already be cancelled or evicted.
          switch (round % 3) {
            case 0:
              jobs->Complete(me, id, {fixtures::MakeOrder("A-1", kStatusNew)});
              break;
            case 1:
              // Counts only the failures that were accepted, the number the hook calls must match.
              if (jobs->Fail(me, id, errs::New("shop: unreachable"))) ++failed_true;
              break;
            default:
              jobs->CancelAll(me);
          }
          // Whichever thread got there first, the job is now finished or gone, so a running one
          // means a lost change.
          if (auto snap = jobs->Snapshot(me, id); snap && snap->state == kSearchRunning) ++broken;
          // 1600 rounds add 1.6 seconds at most, so no job expires and only eviction removes one.
          clock.Advance(1ms);
        }
      });
    }
  }
  EXPECT_EQ(broken.load(), 0);
  {
    sync::MutexLock lock(hook_mu);
    EXPECT_EQ(static_cast<int>(hooks.size()), failed_true.load());
    std::set<JobID> distinct;
    // A repeated identifier would mean that the hook ran twice for one job.
    for (const HookCall& h : hooks) EXPECT_TRUE(distinct.insert(h.id).second) << h.id;
  }
  int alive = 0;
  std::set<JobID> unique_ids;
  for (const auto& [t, id] : all_ids) {
    unique_ids.insert(id);
    if (jobs->Snapshot(t, id)) ++alive;
  }
  EXPECT_EQ(unique_ids.size(), all_ids.size());
  // All 8 x 200 starts must have succeeded, each with an identifier of its own.
  EXPECT_EQ(all_ids.size(), 8U * kRounds);
  EXPECT_LE(alive, 20);
  // The job started last has no later start to evict it, so at least one survives.
  EXPECT_GE(alive, 1);
}

}  // namespace
}  // namespace kalvento::domain::orders
