#include "internal/integrations/telemedicine/pacing/coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/integrations/telemedicine/pacing/pacing_test_support.h"
#include "internal/platform/format/format.h"

namespace kalvento::integrations::telemedicine::pacing {
namespace coordinator_test {

using namespace std::chrono_literals;
using pacingtest::kT0;
using pacingtest::ManualClock;

std::unique_ptr<Coordinator> NewFor(std::shared_ptr<Clock> clock, Coordinator::Gate gate = {}) {
  auto made = Coordinator::New(std::move(clock), std::move(gate));
  if (!made) throw std::runtime_error(made.error().Message());
  return std::move(*made);
}

// Work that records when it started.
Coordinator::Work Record(Clock& clock, sync::Mutex& mu, std::vector<std::string>& log,
                         std::string name) {
  return [&clock, &mu, &log, name](const ctx::Context&) -> errs::Result<void> {
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - kT0);
    sync::MutexLock lock(mu);
    log.push_back(name + "@" + std::to_string(at.count()));
    return {};
  };
}

// Holds the coordinator's one running request until released.
struct Holder {
  sync::Mutex mu;
  sync::CondVar cv;
  bool entered KV_GUARDED_BY(mu) = false;
  bool released KV_GUARDED_BY(mu) = false;
  Coordinator::Work Work() {
    return [this](const ctx::Context&) -> errs::Result<void> {
      sync::MutexLock lock(mu);
      entered = true;
      cv.NotifyAll();
      cv.Wait(lock, [this]() KV_REQUIRES(mu) { return released; });
      return {};
    };
  }
  void AwaitEntered() {
    sync::MutexLock lock(mu);
    cv.Wait(lock, [this]() KV_REQUIRES(mu) { return entered; });
  }
  void Release() {
    sync::MutexLock lock(mu);
    released = true;
    cv.NotifyAll();
  }
};

void AwaitWaiting(const Coordinator& c, std::size_t n) {
  while (c.Waiting() != n) std::this_thread::yield();
}

ctx::Context Background() { return WithLane(ctx::Background(), Lane(kBackground)); }

TEST(CoordinatorTest, LaneIsBackgroundOnlyForExactlyThatWord) {
  EXPECT_EQ(LaneOf(ctx::Background()).String(), "interactive");
  EXPECT_EQ(LaneOf(Background()).String(), "background");
  for (const char* text : {"Background", "background ", "interactive", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(LaneOf(WithLane(ctx::Background(), Lane(text))).String(), "interactive");
  }
  auto made = Coordinator::New(nullptr, {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "pacing: the coordinator needs a clock");
}

TEST(CoordinatorTest, StartsAreAtLeastTheGapApartAndInteractiveGoesFirst) {
  auto clock = std::make_shared<ManualClock>();
  auto coordinator = NewFor(clock);
  sync::Mutex mu;
  std::vector<std::string> log;
  // A first request on a fresh coordinator starts at once.
  ASSERT_TRUE(coordinator->Schedule(ctx::Background(), Record(*clock, mu, log, "first")));

  Holder holder;
  std::jthread held([&] { EXPECT_TRUE(coordinator->Schedule(ctx::Background(), holder.Work())); });
  ASSERT_TRUE(clock->AwaitSleeps(1));
  clock->Advance(1s);  // not yet 1.05 s after the first start
  clock->Advance(50ms);
  holder.AwaitEntered();

  std::vector<std::jthread> callers;
  const std::pair<const char*, bool> arrivals[] = {
      {"b1", true}, {"i1", false}, {"b2", true}, {"i2", false}};
  std::size_t queued = 0;
  for (const auto& [name, background] : arrivals) {
    callers.emplace_back([&, name = std::string(name), background = background] {
      EXPECT_TRUE(coordinator->Schedule(background ? Background() : ctx::Background(),
                                        Record(*clock, mu, log, name)));
    });
    AwaitWaiting(*coordinator, ++queued);
  }
  holder.Release();
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(clock->AwaitSleeps(2 + i));
    clock->Advance(1050ms);
  }
  callers.clear();
  sync::MutexLock lock(mu);
  EXPECT_EQ(log, (std::vector<std::string>{"first@0", "i1@2100", "i2@3150", "b1@4200", "b2@5250"}));
}

TEST(CoordinatorTest, ThrottleHoldsInteractiveAndRefusesBackground) {
  auto clock = std::make_shared<ManualClock>();
  auto coordinator = NewFor(clock);
  coordinator->ThrottleFor(10s);
  coordinator->ThrottleFor(2s);  // never shortens
  EXPECT_EQ(coordinator->ThrottledUntil(), kT0 + 10s);

  bool ran = false;
  auto refused =
      coordinator->Schedule(Background(), [&](const ctx::Context&) -> errs::Result<void> {
        ran = true;
        return {};
      });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrStoodDown));
  EXPECT_EQ(refused.error().Message(),
            "pacing: the background fetch stood down: the source is throttling");
  EXPECT_FALSE(ran);
  EXPECT_EQ(coordinator->Waiting(), 0u);

  sync::Mutex mu;
  std::vector<std::string> log;
  std::jthread caller(
      [&] { EXPECT_TRUE(coordinator->Schedule(ctx::Background(), Record(*clock, mu, log, "i"))); });
  ASSERT_TRUE(clock->AwaitSleeps(1));
  clock->Advance(10s);
  caller.join();

  // A background ticket queued before the throttle is not refused: it waits.
  Holder holder;
  std::jthread held([&] { EXPECT_TRUE(coordinator->Schedule(ctx::Background(), holder.Work())); });
  ASSERT_TRUE(clock->AwaitSleeps(2));
  clock->Advance(1050ms);
  holder.AwaitEntered();
  std::jthread queued(
      [&] { EXPECT_TRUE(coordinator->Schedule(Background(), Record(*clock, mu, log, "b"))); });
  AwaitWaiting(*coordinator, 1);
  coordinator->ThrottleFor(20s);
  holder.Release();
  ASSERT_TRUE(clock->AwaitSleeps(3));
  clock->Advance(20s);
  queued.join();
  EXPECT_EQ(log, (std::vector<std::string>{"i@10000", "b@31050"}));

  struct Case {
    std::chrono::nanoseconds throttle;
    std::chrono::nanoseconds until;
  };
  for (const Case& c : {Case{-1s, 5s}, Case{90s, 60s}, Case{0s, 0s}, Case{1500ms, 1500ms}}) {
    auto fresh = NewFor(clock);
    fresh->ThrottleFor(c.throttle);
    EXPECT_EQ(fresh->ThrottledUntil(), clock->Now() + c.until);
  }
}

TEST(CoordinatorTest, RetryAfterReadsHeaderThenBody) {
  auto clock = std::make_shared<ManualClock>();
  auto coordinator = NewFor(clock);
  struct Case {
    const char* name;
    const char* header;  // nullptr: no answer at all
    const char* body;
    std::chrono::nanoseconds want;
  };
  const Case cases[] = {
      {"above the longest throttle", "120", "", 60s},
      {"fraction", " 1.5 ", "", 1500ms},
      {"zero", "0", "retry in 7", 0s},
      {"date in the past", "Sun, 06 Nov 1994 08:49:37 GMT", "", 0s},
      {"IMF date ahead", "Mon, 21 Sep 2026 14:13:40 GMT", "", 20s},
      {"RFC 850 date ahead", "Monday, 21-Sep-26 14:13:50 GMT", "", 30s},
      {"asctime date ahead", "Mon Sep 21 14:13:30 2026", "", 10s},
      // Dates past either end of the instants stay on their side of now.
      {"date past the last instant", "Fri, 31 Dec 9999 23:59:59 GMT", "", 60s},
      {"date before the first instant", "Sat, 01 Jan 1000 00:00:00 GMT", "", 0s},
      {"negative falls through", "-3", "", 5s},
      {"negative falls through to body", "-3", "Retry  IN 7 seconds", 7s},
      {"words fall through", "soon", "", 5s},
      {"no header", "", "please retry in 7 seconds", 7s},
      {"no answer", nullptr, "retry\tin 9", 9s},
      {"body over the longest", nullptr, "retry in 600", 60s},
      {"body too large a number", nullptr, "retry in 99999999999999999999999", 5s},
      {"nothing", nullptr, "slow down", 5s},
  };
  ASSERT_EQ(clock::FormatRFC3339(clock->Now()), "2026-09-21T14:13:20Z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::Header header;
    if (c.header != nullptr && *c.header != '\0') header.Set("Retry-After", c.header);
    EXPECT_EQ(coordinator->RetryAfter(c.header == nullptr ? nullptr : &header, c.body), c.want);
  }
}

TEST(CoordinatorTest, TwentyFirstBackgroundStartWithinAMinuteStandsDown) {
  auto clock = std::make_shared<ManualClock>(/*jump=*/true);
  auto coordinator = NewFor(clock);
  auto nothing = [](const ctx::Context&) -> errs::Result<void> { return {}; };
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(coordinator->Schedule(Background(), nothing)) << i;
  EXPECT_EQ(clock->Now(), kT0 + 19 * 1050ms);
  auto refused = coordinator->Schedule(Background(), nothing);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrStoodDown));
  EXPECT_EQ(refused.error().Message(),
            "pacing: the background fetch stood down: the minute's background budget is spent");
  // Interactive work is not counted against the budget.
  EXPECT_TRUE(coordinator->Schedule(ctx::Background(), nothing));
  clock->Set(kT0 + 60s - 1ns);
  EXPECT_FALSE(coordinator->Schedule(Background(), nothing));
  clock->Set(kT0 + 60s);
  EXPECT_TRUE(coordinator->Schedule(Background(), nothing));
}

TEST(CoordinatorTest, CallerLeavingTheQueueAndATakenTicketStillCountingAsAStart) {
  auto clock = std::make_shared<ManualClock>();
  auto coordinator = NewFor(clock);
  sync::Mutex mu;
  std::vector<std::string> log;
  ASSERT_TRUE(coordinator->Schedule(ctx::Background(), Record(*clock, mu, log, "first")));

  // Taken by the pump, which sleeps out the gap for it; the caller leaves.
  auto [taken_ctx, cancel_taken] = ctx::WithCancel(ctx::Background());
  std::jthread taken([&, c = taken_ctx] {
    auto r = coordinator->Schedule(c, Record(*clock, mu, log, "taken"));
    EXPECT_TRUE(!r && errs::Is(r.error(), ctx::kCanceled));
  });
  ASSERT_TRUE(clock->AwaitSleeps(1));
  // Still queued behind it; leaves the queue.
  auto [queued_ctx, cancel_queued] = ctx::WithCancel(ctx::Background());
  std::jthread queued([&, c = queued_ctx] {
    auto r = coordinator->Schedule(c, Record(*clock, mu, log, "queued"));
    EXPECT_TRUE(!r && errs::Is(r.error(), ctx::kCanceled));
  });
  AwaitWaiting(*coordinator, 1);
  cancel_queued();
  queued.join();
  EXPECT_EQ(coordinator->Waiting(), 0u);
  cancel_taken();
  taken.join();

  std::jthread next([&] {
    EXPECT_TRUE(coordinator->Schedule(ctx::Background(), Record(*clock, mu, log, "next")));
  });
  clock->Advance(1050ms);  // the taken ticket's start
  ASSERT_TRUE(clock->AwaitSleeps(2));
  clock->Advance(1050ms);
  next.join();
  EXPECT_EQ(log, (std::vector<std::string>{"first@0", "next@2100"}));
}

TEST(CoordinatorTest, HostGateSpacesStartsAndCloseCutsThePumpsWait) {
  auto clock = std::make_shared<ManualClock>(/*jump=*/true);
  Egress egress(clock);
  auto a = NewFor(clock, [&] { return &egress.Gate("dash.example"); });
  auto b = NewFor(clock, [&] { return &egress.Gate("https://DASH.example/x"); });
  auto nothing = [](const ctx::Context&) -> errs::Result<void> { return {}; };
  ASSERT_TRUE(a->Schedule(ctx::Background(), nothing));
  ASSERT_TRUE(b->Schedule(ctx::Background(), nothing));
  EXPECT_EQ(clock->Now(), kT0 + 1200ms);  // the host's gap, longer than a coordinator's

  auto manual = std::make_shared<ManualClock>();
  auto closing = NewFor(manual);
  closing->ThrottleFor(60s);
  std::jthread waiting([&] {
    auto r = closing->Schedule(ctx::Background(), nothing);
    EXPECT_TRUE(!r && errs::Is(r.error(), kErrClosed));
  });
  std::jthread queued([&] {
    ASSERT_TRUE(manual->AwaitSleeps(1));
    auto r = closing->Schedule(ctx::Background(), nothing);
    EXPECT_TRUE(!r && errs::Is(r.error(), kErrClosed));
  });
  ASSERT_TRUE(manual->AwaitSleeps(1));
  AwaitWaiting(*closing, 1);
  closing->Close();
  waiting.join();
  queued.join();
  auto after = closing->Schedule(ctx::Background(), nothing);
  EXPECT_TRUE(!after && errs::Is(after.error(), kErrClosed));
}

}  // namespace coordinator_test
}  // namespace kalvento::integrations::telemedicine::pacing
