/*
 * Checks the search over cached shop orders at three levels: the matching rule, Scan called
 * directly on the test thread, and whole jobs that StartSearch runs on the workers of a
 * SearchTasks group. A fixture joins a fake order source, a job registry and a group under a fixed
 * clock, so order ages are exact. Tests steer the timing through the source's read hook, which
 * runs inside the scan. A job's end state may be read only after Wait or Close, unless a closed
 * group refused the task and StartSearch ended the job itself.
 */
#include "internal/integrations/shop/search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/integrations/shop/adapters_test_support.h"
#include "internal/integrations/shop/simulator.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop {
namespace searchtest {

namespace orders = domain::orders;
using adaptertest::FakeSource;

const tenant::ID kPharmacy = tenant::Parse("apotheke-1").value();
const tenant::ID kOther = tenant::Parse("apotheke-2").value();
// Ages count back from this fixed moment, so min_age_days 1 puts the cut-off at exactly kNow minus
// 24 hours. It must differ from clock::Instant{}, which Scan takes as no creation time.
const clock::Instant kNow = clock::Instant(std::chrono::hours(24 * 20000));

Order Cached(std::string number, std::string status, clock::Instant created,
             std::string customer = "Erika Muster") {
  Order o;
  o.number = std::move(number);
  o.status = std::move(status);
  o.created_at = created;
  o.customer_name = std::move(customer);
  return o;
}

// A source of cached orders; the hook runs on every read with the reader's
// context, before the orders are handed out.
class CachedSource final : public FakeSource, public OrderSnapshotSource {
 public:
  // The hook comes first, so it can cancel a job, block the scan or throw before any order is
  // handed out. The tenant is ignored: every pharmacy reads the same orders. Nothing here is
  // locked, so tests change the fields only while no scan runs.
  errs::Result<std::vector<shop::Order>> OrderSnapshots(const ctx::Context& c,
                                                        const tenant::ID&) override {
    if (on_read) on_read(c);
    if (snapshot_error) return errs::Fail(snapshot_error);
    return cached;
  }
  std::vector<shop::Order> cached;
  errs::Error snapshot_error;
  std::function<void(const ctx::Context&)> on_read;
};

// The registry, the group and a search over a cached source; failures the
// registry accepts are kept.
class SearchTest : public ::testing::Test {
 protected:
  SearchTest()
      : src_(std::make_shared<CachedSource>()),
        jobs_(orders::NewSearchJobs(
            [] { return kNow; }, [this] { return "job-" + std::to_string(++minted_); },
            [this](const tenant::ID&, const orders::JobID&, const errs::Error& err) {
              // Failures can be reported from a worker as well as from the test thread, hence the
              // lock.
              sync::MutexLock lock(mu_);
              failures_.push_back(err);
            })),
        tasks_(std::make_shared<SearchTasks>()) {}

  std::shared_ptr<Search> SearchOver(std::shared_ptr<OrderSnapshotSource> src) {
    return std::make_shared<Search>(
        std::move(src), jobs_, [] { return kNow; }, tasks_);
  }
  // The filter registered here does not steer the scan: Scan and StartSearch get theirs as
  // arguments, so a test may register one day and search with two.
  orders::JobID Job(const tenant::ID& pharmacy = kPharmacy) {
    auto id = jobs_->Start(pharmacy, {.min_age_days = 1, .query = {}});
    EXPECT_TRUE(id) << id.error().Message();
    return id ? *id : orders::JobID();
  }
  orders::SearchSnapshot State(const orders::JobID& id, const tenant::ID& pharmacy = kPharmacy) {
    auto got = jobs_->Snapshot(pharmacy, id);
    EXPECT_TRUE(got);
    return got ? *got : orders::SearchSnapshot{};
  }
  std::vector<errs::Error> Failures() {
    sync::MutexLock lock(mu_);
    return failures_;
  }
  static std::vector<std::string> Numbers(const std::vector<orders::Order>& found) {
    std::vector<std::string> out;
    for (const orders::Order& o : found) out.push_back(o.number.String());
    return out;
  }

  // The order of the members matters: tasks_ is destroyed first, and as the last owner it joins
  // the workers while the registry, the source and the failure list they use still exist.
  int minted_ = 0;
  sync::Mutex mu_;
  std::vector<errs::Error> failures_;
  std::shared_ptr<CachedSource> src_;
  std::shared_ptr<orders::SearchJobs> jobs_;
  std::shared_ptr<SearchTasks> tasks_;
};

TEST(MatchesTest, NumberOrCustomerNameInLowerCase) {
  const Order order = Cached("AB-17", "new", kNow, "Erika MUSTER");
  struct Case {
    std::string_view needle;
    bool want;
  };
  // Only the order's side is folded, so AB finds nothing although the number starts with it, while
  // ab-1 is found inside ab-17.
  for (const Case& tc : std::vector<Case>{{"", true},
                                          {"ab-1", true},
                                          {"muster", true},
                                          {"erika m", true},
                                          {"AB", false},
                                          {"zz", false}}) {
    EXPECT_EQ(Matches(tc.needle, order), tc.want) << tc.needle;
  }
}

TEST_F(SearchTest, ScanWalksTheStatusesInCodeOrderAndKeepsOldMatchingOrders) {
  // Zero days put the cut-off at kNow itself, so an hour-old order qualifies. The results follow
  // the status order new, confirmed, pickupready, not the order of this list, and an order that
  // cannot be converted is skipped without failing the scan.
  const clock::Instant old = kNow - std::chrono::hours(1);
  src_->cached = {
      // Met first under new (code 1), where it is too young: the older copy
      // under delivered is never considered.
      Cached("D-1", "delivered", old),
      Cached("P-1", "pickupready", old),
      Cached("N-1", "new", old),
      Cached("D-1", "new", kNow),
      Cached("N-2", "new", kNow),              // exactly at the cut-off
      Cached("N-3", "new", clock::Instant{}),  // no creation time
      Cached("N-4", "NEW", old),               // not the wire word
      Cached("", "new", old),
      Cached("B\x01", "confirmed", old),  // no domain order number
      Cached("C-1", "confirmed", old),
  };
  auto search = SearchOver(src_);
  const orders::JobID job = Job();
  auto found = search->Scan(ctx::Background(), kPharmacy, job, 0, "");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(Numbers(*found), (std::vector<std::string>{"N-1", "C-1", "P-1"}));
  EXPECT_EQ(State(job).progress, (orders::SearchProgress{12, 12, 3}));

  // One day back no order is old enough.
  auto none = search->Scan(ctx::Background(), kPharmacy, job, 1, "   ");
  // Scan leaves ending the job to the task around it, so the same job still takes the reports of
  // this second scan. The blank query trims to nothing and matches everything; age alone empties
  // the result.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SearchTest, ScanTrimsAndLowersTheQuery) {
  // Two days put the cut-off 48 hours back, which 49 hours just clears. The query becomes ab:
  // xab-7 matches inside its number, Q-2 through its customer, Q-3 in neither, and ab-9 matches
  // but is too young.
  const clock::Instant old = kNow - std::chrono::hours(49);
  src_->cached = {Cached("xab-7", "new", old), Cached("Q-2", "new", old, "AB Meier"),
                  Cached("Q-3", "new", old), Cached("ab-9", "new", kNow)};
  auto found = SearchOver(src_)->Scan(ctx::Background(), kPharmacy, Job(), 2, "  aB \t");
  ASSERT_TRUE(found);
  EXPECT_EQ(Numbers(*found), (std::vector<std::string>{"xab-7", "Q-2"}));
}

TEST_F(SearchTest, ScanStopsWhenTheJobOrItsContextEnds) {
  src_->cached = {Cached("N-1", "new", kNow - std::chrono::hours(30))};
  auto search = SearchOver(src_);

  // Cancelled in the registry while the scan reads: the first report stops
  // it and the job keeps the state the registry gave it.
  const orders::JobID job = Job();
  src_->on_read = [&](const ctx::Context&) { jobs_->Cancel(kPharmacy, job); };
  auto cancelled = search->Scan(ctx::Background(), kPharmacy, job, 1, "");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(errs::Is(cancelled.error(), ctx::kCanceled));
  EXPECT_EQ(State(job).state, orders::kSearchCancelled);
  EXPECT_EQ(State(job).progress.page, 0);
  src_->on_read = nullptr;

  // A job of another pharmacy is no job of this one.
  const orders::JobID foreign = Job(kOther);
  EXPECT_TRUE(
      errs::Is(search->Scan(ctx::Background(), kPharmacy, foreign, 1, "").error(), ctx::kCanceled));

  // A passed deadline stops the scan before the first status.
  auto [late, release] = ctx::WithDeadline(
      ctx::Background(), std::chrono::steady_clock::now() - std::chrono::hours(1));
  const orders::JobID timed = Job();
  // The deadline runs on the real steady clock, not on kNow. The fake source ignores the context
  // and still returns its orders, so Scan's own check ahead of the first status ends it, with the
  // context's error instead of kCanceled.
  auto expired = search->Scan(late, kPharmacy, timed, 1, "");
  release();
  ASSERT_FALSE(expired);
  EXPECT_TRUE(errs::Is(expired.error(), ctx::kDeadlineExceeded));
  EXPECT_EQ(State(timed).progress.page, 0);
}

TEST_F(SearchTest, JobsEndDoneOrFailedInTasksOfTheirOwn) {
  src_->cached = {Cached("N-1", "new", kNow - std::chrono::hours(30)),
                  Cached("C-1", "confirmed", kNow - std::chrono::hours(30))};
  const orders::JobID done = Job();
  // The Search made here is a temporary and may be gone before a worker takes the task, which
  // works on the copy StartSearch made. The query c- matches C-1 once its number is folded.
  SearchOver(src_)->StartSearch(kPharmacy, done, {.min_age_days = 1, .query = "c-"});
  tasks_->Wait();
  orders::SearchSnapshot got = State(done);
  EXPECT_EQ(got.state, orders::kSearchDone);
  EXPECT_EQ(Numbers(got.orders), (std::vector<std::string>{"C-1"}));
  EXPECT_EQ(got.progress, (orders::SearchProgress{12, 12, 1}));

  const orders::JobID broken = Job();
  src_->snapshot_error = apperr::New("data.snapshot_cold");
  SearchOver(src_)->StartSearch(kPharmacy, broken, {.min_age_days = 1, .query = {}});
  const orders::JobID uncached = Job();
  SearchOver(nullptr)->StartSearch(kPharmacy, uncached, {.min_age_days = 1, .query = {}});
  tasks_->Wait();
  EXPECT_EQ(State(broken).state, orders::kSearchError);
  EXPECT_EQ(State(uncached).state, orders::kSearchError);
  const std::vector<errs::Error> failures = Failures();
  ASSERT_EQ(failures.size(), 2u);
  bool saw_source_error = false;
  bool saw_unreachable = false;
  // The two searches may fail in either order, so the whole list is looked through. Equal nodes
  // show that the source's error reaches the registry unwrapped.
  for (const errs::Error& err : failures) {
    saw_source_error |= err.node() == src_->snapshot_error.node();
    saw_unreachable |= apperr::HasCode(err, "partner.unreachable");
  }
  EXPECT_TRUE(saw_source_error);
  EXPECT_TRUE(saw_unreachable);
}

TEST_F(SearchTest, JobsOfSeveralPharmaciesRunAtOnce) {
  src_->cached = {Cached("N-1", "new", kNow - std::chrono::hours(30))};
  // Every read waits until all three jobs read: only jobs that run side by
  // side get past it.
  std::latch all_reading(3);
  // This needs at least three workers: with fewer the latch never opens, and the test hangs in
  // Wait instead of failing an expectation. Two of the jobs belong to one pharmacy, so its
  // searches must not queue behind each other either.
  src_->on_read = [&](const ctx::Context&) { all_reading.arrive_and_wait(); };
  const std::vector<std::pair<tenant::ID, orders::JobID>> started = {
      {kPharmacy, Job()}, {kOther, Job(kOther)}, {kPharmacy, Job()}};
  for (const auto& [pharmacy, job] : started) {
    SearchOver(src_)->StartSearch(pharmacy, job, {.min_age_days = 1, .query = {}});
  }
  tasks_->Wait();
  for (const auto& [pharmacy, job] : started) {
    EXPECT_EQ(State(job, pharmacy).state, orders::kSearchDone);
    EXPECT_EQ(State(job, pharmacy).orders.size(), 1u);
  }
}

TEST_F(SearchTest, SearchesBeyondTheWorkersWaitForAFreeOneAndAllEnd) {
  src_->cached = {Cached("N-1", "new", kNow - std::chrono::hours(30))};
  std::latch workers_reading(kSearchWorkers);
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::atomic<int> entered{0};
  std::atomic<int> reading{0};
  std::atomic<int> most{0};
  src_->on_read = [&](const ctx::Context&) {
    const int now = ++reading;
    int seen = most.load();
    // Raises most to now unless another thread stored more. A failed exchange reloads seen: with
    // now 3 and seen going from 2 to 4, the loop ends and leaves 4.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // A latch must not be counted below zero, so the reads of the two later searches leave it
    // alone.
    if (++entered <= kSearchWorkers) workers_reading.count_down();
    going.wait();
    --reading;
  };
  std::vector<orders::JobID> started;
  for (int i = 0; i < kSearchWorkers + 2; ++i) {
    started.push_back(Job());
    SearchOver(src_)->StartSearch(kPharmacy, started.back(), {.min_age_days = 1, .query = {}});
  }
  workers_reading.wait();
  // Every worker holds a read; the two later searches wait, still running.
  EXPECT_EQ(State(started.back()).state, orders::kSearchRunning);
  // Running alone does not show that a worker has the task, as the job is running from its
  // registration on. The page is 0 because no scan gets past its read before go is set.
  EXPECT_EQ(State(started.back()).progress.page, 0);

  go.set_value();
  // The reads must be released before this, or Wait would never return. It also ends every use of
  // the locals the hook captured by reference.
  tasks_->Wait();
  EXPECT_EQ(most.load(), kSearchWorkers);
  for (const orders::JobID& job : started) EXPECT_EQ(State(job).state, orders::kSearchDone);
}

TEST_F(SearchTest, AScanThatThrowsFailsItsJobAsInternal) {
  src_->on_read = [](const ctx::Context&) { throw std::runtime_error("source broke"); };
  const orders::JobID job = Job();
  SearchOver(src_)->StartSearch(kPharmacy, job, {.min_age_days = 1, .query = {}});
  tasks_->Wait();
  EXPECT_EQ(State(job).state, orders::kSearchError);
  const std::vector<errs::Error> failures = Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(apperr::HasCode(failures[0], "internal.error"));

  // The worker that ran it goes on with the next search.
  src_->on_read = nullptr;
  src_->cached = {Cached("N-1", "new", kNow - std::chrono::hours(30))};
  const orders::JobID next = Job();
  SearchOver(src_)->StartSearch(kPharmacy, next, {.min_age_days = 1, .query = {}});
  tasks_->Wait();
  EXPECT_EQ(State(next).state, orders::kSearchDone);
}

TEST_F(SearchTest, CloseDuringAScanEndsTheJobAsCancelled) {
  src_->cached = {Cached("N-1", "new", kNow - std::chrono::hours(30))};
  std::promise<void> reading;
  // The read holds the scan until the group's closing ends its context; the
  // scan then stops before its first status.
  src_->on_read = [&](const ctx::Context& c) {
    // A promise can be set only once, so just one search may run with this hook. Waiting for it
    // below makes sure that Close meets a scan in progress, not a queued task.
    reading.set_value();
    c.Wait();
  };
  const orders::JobID job = Job();
  SearchOver(src_)->StartSearch(kPharmacy, job, {.min_age_days = 1, .query = {}});
  reading.get_future().wait();
  EXPECT_EQ(State(job).state, orders::kSearchRunning);
  // Close joins the workers, so the job has ended when it returns and no Wait is needed. The
  // registry records a failure that carries the cancellation as cancelled, not as an error.
  tasks_->Close();
  EXPECT_EQ(State(job).state, orders::kSearchCancelled);
  EXPECT_EQ(State(job).progress.page, 0);

  // A closed group starts nothing; the job ends cancelled at once.
  src_->on_read = nullptr;
  const orders::JobID late = Job();
  SearchOver(src_)->StartSearch(kPharmacy, late, {.min_age_days = 1, .query = {}});
  EXPECT_EQ(State(late).state, orders::kSearchCancelled);
  const std::vector<errs::Error> failures = Failures();
  EXPECT_EQ(failures.size(), 2u);
  for (const errs::Error& err : failures) EXPECT_TRUE(errs::Is(err, ctx::kCanceled));
}

// Adapters hand a search the snapshot part of their sources: null when only orders are given, the
// simulator itself when PartsOf supplies it. The second half runs a whole search through that
// wiring.
TEST(AdaptersSearchTest, SearchesWhatTheOrderSourceCaches) {
  std::shared_ptr<orders::SearchJobs> jobs =
      orders::NewSearchJobs([] { return kNow; }, [] { return "job"; }, nullptr);
  auto tasks = std::make_shared<SearchTasks>();
  const clock::NowFunc now = [] { return kNow; };

  auto plain = NewAdapters({.orders = std::make_shared<FakeSource>(), .now = now});
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->Search(jobs, tasks)->source(), nullptr);

  auto made = NewSimulator(kPharmacy,
                           {.orders = {Cached("S-1", "new", kNow - std::chrono::hours(30))}}, now);
  ASSERT_TRUE(made);
  std::shared_ptr<Simulator> sim = std::move(*made);
  auto simulated = NewAdapters({.orders = sim, .parts = PartsOf(sim), .now = now});
  ASSERT_TRUE(simulated);
  auto search = (*simulated)->Search(jobs, tasks);
  EXPECT_EQ(search->source(), sim);
  const orders::JobID job = *jobs->Start(kPharmacy, {.min_age_days = 1, .query = {}});
  search->StartSearch(kPharmacy, job, {.min_age_days = 1, .query = {}});
  tasks->Wait();
  auto got = jobs->Snapshot(kPharmacy, job);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->state, orders::kSearchDone);
  ASSERT_EQ(got->orders.size(), 1u);
  EXPECT_EQ(got->orders[0].number.String(), "S-1");
}

}  // namespace searchtest
}  // namespace kalvento::integrations::shop
