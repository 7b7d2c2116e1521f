#include "internal/services/cycles/cycles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "app/apptest/test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"

namespace kalvento::cycles {
namespace {

using app::apptest::ManualTimers;
using namespace std::chrono_literals;

const tenant::ID kCyclePharmacy = tenant::MustParse("nord");
const clock::Instant kStart = clock::ParseRFC3339("2025-03-07T09:00:00Z").value();

// A clock the test moves; read by the cycle's task.
class TestClock {
 public:
  clock::NowFunc Func() {
    return [this] { return kStart + std::chrono::nanoseconds(offset_.load()); };
  }
  void Advance(std::chrono::nanoseconds d) { offset_ += d.count(); }

 private:
  std::atomic<std::int64_t> offset_{0};
};

std::vector<std::string> Messages(const logx::CaptureHandler& h) {
  std::vector<std::string> out;
  for (const auto& r : h.Records()) out.push_back(r.message);
  return out;
}

class CycleTest : public ::testing::Test {
 protected:
  // The cycles end with the test's context, before they are destroyed.
  void TearDown() override {
    cancel_();
    cycles_.clear();
  }

  FreshnessCycle* Keep(std::unique_ptr<FreshnessCycle> cycle) {
    cycles_.push_back(std::move(cycle));
    return cycles_.back().get();
  }

  app::apptest::ManualTimers timers_;
  TestClock clock_;
  std::shared_ptr<logx::CaptureHandler> capture_ = std::make_shared<logx::CaptureHandler>();
  logx::Logger log_{capture_};
  ctx::Context ctx_;
  ctx::CancelFunc cancel_;

  std::vector<std::unique_ptr<FreshnessCycle>> cycles_;
  std::atomic<int> passes_{0};

  // One pharmacy, passes counted, the test's clock, timers and log.
  FreshnessCycleOptions Options() {
    FreshnessCycleOptions o;
    o.pharmacies = [](const ctx::Context&) {
      return errs::Result<std::vector<tenant::ID>>({kCyclePharmacy});
    };
    o.refresh = [this](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
      ++passes_;
      return {};
    };
    o.now = clock_.Func();
    o.timer = timers_.Factory();
    o.log = log_;
    return o;
  }

  void SetUp() override { std::tie(ctx_, cancel_) = ctx::WithCancel(ctx::Background()); }
};

TEST_F(CycleTest, PlainLoopPassesAtOnceThenAfterEachPeriod) {
  std::atomic<int> passes{0};
  PlainCycle cycle(PlainCycleOptions{.task = "retention",
                                     .message = "retention: the sweep did not finish",
                                     .period = 24h,
                                     .pass = [&](const ctx::Context&) -> errs::Result<void> {
                                       const int n = ++passes;
                                       if (n == 1) return errs::Fail(errs::New("boom"));
                                       if (n == 2) throw std::runtime_error("kaputt");
                                       return {};
                                     },
                                     .timer = timers_.Factory(),
                                     .log = log_});
  cycle.Start(ctx_);
  EXPECT_EQ(timers_.AwaitRequests(1), std::vector<std::chrono::nanoseconds>{24h});
  EXPECT_EQ(passes.load(), 1);
  timers_.Fire(1);
  timers_.AwaitRequests(2);
  // The panicking pass was a failed pass: the loop goes on.
  timers_.Fire(2);
  timers_.AwaitRequests(3);
  EXPECT_EQ(passes.load(), 3);
  cancel_();
  cycle.Wait();
  EXPECT_EQ(timers_.Stopped(), 1u);
  auto records = capture_->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "retention: the sweep did not finish");
  EXPECT_EQ(records[1].level, logx::Level::kWarn);
  const std::string second = capture_->Lines()[1];
  EXPECT_NE(second.find("retention: the pass panicked: kaputt"), std::string::npos) << second;
  EXPECT_NE(second.find("stack unavailable"), std::string::npos) << second;
}

TEST_F(CycleTest, PanicOutsideAPassEndsTheCycleOnly) {
  PlainCycle cycle(
      PlainCycleOptions{.task = "retention",
                        .message = "m",
                        .period = 1h,
                        .pass = [](const ctx::Context&) { return errs::Result<void>{}; },
                        .timer = [](std::chrono::nanoseconds) -> std::unique_ptr<Timer> {
                          throw errs::Panic("no timer");
                        },
                        .log = log_});
  cycle.Start(ctx_);
  cycle.Wait();
  auto records = capture_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "background task panicked and was stopped");
  EXPECT_EQ(records[0].level, logx::Level::kError);
  EXPECT_NE(capture_->Lines()[0].find("task=retention"), std::string::npos);
}

TEST_F(CycleTest, CancelDuringAWaitStopsTheTimerSilently) {
  FreshnessCycleOptions options = Options();
  options.interval = 120s;
  FreshnessCycle* cycle = Keep(FreshnessCycle::New(options));
  ASSERT_NE(cycle, nullptr);
  cycle->Start(ctx_);
  EXPECT_EQ(timers_.AwaitRequests(1)[0], 120s);
  EXPECT_EQ(cycle->NextFetchAt(kCyclePharmacy), kStart + 120s);
  cancel_();
  cycle->Wait();
  EXPECT_EQ(passes_.load(), 0);
  EXPECT_EQ(timers_.Stopped(), 1u);
  EXPECT_TRUE(capture_->Records().empty());
  EXPECT_EQ(cycle->StaleWarningWindow(), 240s + 1ns);
  EXPECT_EQ(StaleWarningWindow(nullptr), 1'200'000'000'001ns);
  EXPECT_EQ(FreshnessCycle::New({}), nullptr);
}

TEST_F(CycleTest, ImmediateFirstPassAndStartToStartClamp) {
  FreshnessCycleOptions options = Options();
  options.interval = 120s;
  options.start_to_start = true;
  options.start_immediately = true;
  options.refresh = [&](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
    // The first pass takes longer than the period.
    if (++passes_ == 1) clock_.Advance(150s);
    return {};
  };
  FreshnessCycle* cycle = Keep(FreshnessCycle::New(options));
  cycle->Start(ctx_);
  EXPECT_EQ(timers_.AwaitRequests(1)[0], 0ns);
  timers_.Fire(1);
  // Due one period after the previous start, which is already past.
  EXPECT_EQ(timers_.AwaitRequests(2)[1], 0ns);
  EXPECT_EQ(cycle->NextFetchAt(kCyclePharmacy), kStart + 150s);
  timers_.Fire(2);
  // The second pass was quick: the next is due 120 s after its start.
  EXPECT_EQ(timers_.AwaitRequests(3)[2], 120s);
  EXPECT_EQ(passes_.load(), 2);
}

TEST_F(CycleTest, ChangedIntervalTakesEffectWithinRecheck) {
  std::atomic<std::int64_t> interval{std::chrono::nanoseconds(10min).count()};
  FreshnessCycleOptions options = Options();
  options.interval_for = [&](const ctx::Context&) -> errs::Result<std::chrono::nanoseconds> {
    return std::chrono::nanoseconds(interval.load());
  };
  FreshnessCycle* cycle = Keep(FreshnessCycle::New(options));
  cycle->Start(ctx_);
  EXPECT_EQ(timers_.AwaitRequests(1)[0], 60s);  // capped at Recheck
  EXPECT_EQ(cycle->NextFetchAt(kCyclePharmacy), kStart + 10min);
  interval = std::chrono::nanoseconds(2min).count();
  clock_.Advance(60s);
  timers_.Fire(1);
  EXPECT_EQ(timers_.AwaitRequests(2)[1], 60s);
  EXPECT_EQ(cycle->NextFetchAt(kCyclePharmacy), kStart + 2min);
  EXPECT_EQ(passes_.load(), 0);
  clock_.Advance(60s);
  timers_.Fire(2);
  timers_.AwaitRequests(3);
  EXPECT_EQ(passes_.load(), 1);
  EXPECT_EQ(cycle->StaleWarningWindow(), 4min + 1ns);
}

TEST_F(CycleTest, FailingIntervalWarnsOncePerStreakAndKeepsThePeriod) {
  // fail, fail, succeed, fail: two warnings.
  std::atomic<int> reads{0};
  FreshnessCycleOptions options = Options();
  options.interval = 5min;
  options.interval_for = [&](const ctx::Context&) -> errs::Result<std::chrono::nanoseconds> {
    if (++reads == 3) return std::chrono::nanoseconds(5min);
    return errs::Fail(errs::New("settings unreadable"));
  };
  FreshnessCycle* cycle = Keep(FreshnessCycle::New(options));
  cycle->Start(ctx_);
  for (std::size_t n = 1; n <= 3; ++n) {
    timers_.AwaitRequests(n);
    timers_.Fire(n);
  }
  timers_.AwaitRequests(4);
  EXPECT_EQ(
      Messages(*capture_),
      (std::vector<std::string>{
          "data refresh: the configured interval could not be read; keeping the current one",
          "data refresh: the configured interval could not be read; keeping the current one"}));
  EXPECT_EQ(cycle->StaleWarningWindow(), 10min + 1ns);
}

TEST_F(CycleTest, PassJoinsPharmacyFailuresAndAPanicIsAFailedPass) {
  const tenant::ID sued = tenant::MustParse("sued");
  std::vector<std::string> visited;
  FreshnessCycle* cycle = Keep(FreshnessCycle::New(FreshnessCycleOptions{
      .pharmacies =
          [&](const ctx::Context&) {
            return errs::Result<std::vector<tenant::ID>>({kCyclePharmacy, sued});
          },
      .refresh = [&](const ctx::Context&, const tenant::ID& t) -> errs::Result<void> {
        visited.push_back(t.String());
        return errs::Fail(errs::New(t.String() + " down"));
      },
      .now = clock_.Func(),
      .timer = timers_.Factory(),
      .log = log_}));
  auto once = cycle->Once(ctx_);
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().Message(), "nord down\nsued down");
  EXPECT_EQ(visited, (std::vector<std::string>{"nord", "sued"}));

  FreshnessCycleOptions options = Options();
  options.start_immediately = true;
  options.refresh = [](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
    throw errs::Panic("broken invariant");
  };
  FreshnessCycle* panicking = Keep(FreshnessCycle::New(options));
  panicking->Start(ctx_);
  timers_.Fire(1);
  timers_.AwaitRequests(2);
  auto lines = capture_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("data refresh: the automatic pass did not finish"), std::string::npos);
  EXPECT_NE(lines[0].find("data-refresh: the pass panicked: broken invariant"), std::string::npos);
}

// A new pharmacy's reservations fill over several passes: the cycle reports
// that, and warns only of a pass that failed otherwise.
TEST_F(CycleTest, APassStillReadingReservationsIsReportedAsProgress) {
  const errs::Error filling =
      apperr::New("data.reservations_incomplete")
          .WithParams(apperr::MustParams({{"reservationsHeld", 80}, {"reservationsTotal", 84}}));
  FreshnessCycleOptions options = Options();
  options.start_immediately = true;
  options.refresh = [&](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
    return errs::Fail(filling);
  };
  FreshnessCycle* cycle = Keep(FreshnessCycle::New(options));
  cycle->Start(ctx_);
  timers_.Fire(1);
  timers_.AwaitRequests(2);
  auto lines = capture_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=INFO msg=\"data refresh: the shop's reservations are still being "
                          "read; the next pass goes on\" reservationsHeld=80 reservationsTotal=84"),
            std::string::npos)
      << lines[0];
}

// Before its set-up the installation names no pharmacy: the cycle says so
// once, looks every few seconds, and passes as soon as the set-up named the
// pharmacy instead of a whole period later.
TEST_F(CycleTest, AWaitForTheSetUpEndsWithAPassSoonAfterIt) {
  std::atomic<bool> set_up{false};
  FreshnessCycleOptions options = Options();
  options.interval = 600s;
  options.start_immediately = true;
  options.waiting = "data refresh: waits for the set-up";
  options.pharmacies = [&](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
    if (!set_up.load()) return errs::Fail(app::installation::kErrNoPharmacy);
    return std::vector<tenant::ID>{kCyclePharmacy};
  };
  FreshnessCycle* cycle = Keep(FreshnessCycle::New(options));
  cycle->Start(ctx_);
  EXPECT_EQ(timers_.AwaitRequests(1)[0], 0ns);
  timers_.Fire(1);
  // The first pass found no pharmacy; the next look comes soon.
  EXPECT_EQ(timers_.AwaitRequests(2)[1], kSetupRecheck);
  timers_.Fire(2);
  EXPECT_EQ(timers_.AwaitRequests(3)[2], kSetupRecheck);
  EXPECT_EQ(passes_.load(), 0);
  set_up = true;
  timers_.Fire(3);
  // The set-up is done: the pass runs, and then the period holds again.
  EXPECT_EQ(timers_.AwaitRequests(4)[3], 600s);
  EXPECT_EQ(passes_.load(), 1);
  int said = 0;
  for (const std::string& line : capture_->Lines()) {
    said += line.find("waits for the set-up") != std::string::npos;
    EXPECT_EQ(line.find("level=WARN"), std::string::npos) << line;
  }
  EXPECT_EQ(said, 1);
}

}  // namespace
}  // namespace kalvento::cycles
