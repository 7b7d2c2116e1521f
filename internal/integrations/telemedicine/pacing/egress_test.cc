#include "internal/integrations/telemedicine/pacing/egress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "internal/integrations/telemedicine/pacing/pacing_test_support.h"
#include "internal/integrations/telemedicine/pacing/warm_set.h"

namespace kalvento::integrations::telemedicine::pacing {
namespace egress_test {

using namespace std::chrono_literals;
using pacingtest::kT0;
using pacingtest::ManualClock;

void AwaitWaiting(const HostBudget& b, std::size_t n) {
  while (b.Waiting() != n) std::this_thread::yield();
}

TEST(EgressTest, ReservationsStartAGapApartInArrivalOrder) {
  auto clock = std::make_shared<ManualClock>();
  Egress egress(clock);
  HostBudget& budget = egress.Gate("dash.example");
  ASSERT_TRUE(budget.Reserve(ctx::Background()));  // a fresh host: at once
  EXPECT_EQ(clock->Now(), kT0);

  std::optional<clock::Instant> second, third;
  std::jthread a([&] {
    ASSERT_TRUE(budget.Reserve(ctx::Background()));
    second = clock->Now();
  });
  ASSERT_TRUE(clock->AwaitSleeps(1));
  // Leaves while queued: the next waiter still gets the turn.
  auto [leaving_ctx, leave] = ctx::WithCancel(ctx::Background());
  std::jthread leaving([&, c = leaving_ctx] {
    auto r = budget.Reserve(c);
    EXPECT_TRUE(!r && errs::Is(r.error(), ctx::kCanceled));
  });
  AwaitWaiting(budget, 1);
  std::jthread b([&] {
    ASSERT_TRUE(budget.Reserve(ctx::Background()));
    third = clock->Now();
  });
  AwaitWaiting(budget, 2);
  leave();
  leaving.join();
  EXPECT_EQ(budget.Waiting(), 1u);

  // Another host never waits for this one; the empty host has its own budget.
  EXPECT_TRUE(egress.Gate("other.example").Reserve(ctx::Background()));
  EXPECT_TRUE(egress.Gate("").Reserve(ctx::Background()));
  EXPECT_EQ(clock->Now(), kT0);

  clock->Advance(1200ms);
  a.join();
  ASSERT_TRUE(clock->AwaitSleeps(2));
  clock->Advance(1200ms);
  b.join();
  EXPECT_EQ(second, kT0 + 1200ms);
  EXPECT_EQ(third, kT0 + 2400ms);

  // An ended context answers at once without queuing.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  auto r = budget.Reserve(ended);
  EXPECT_TRUE(!r && errs::Is(r.error(), ctx::kCanceled));
  EXPECT_EQ(budget.Waiting(), 0u);
}

TEST(EgressTest, HostKeysShareBudgetsByHostAndPort) {
  struct Case {
    const char* host;
    const char* key;
  };
  for (const Case& c : {Case{"", "(unknown)"}, Case{"   ", "(unknown)"},
                        Case{" Dash.Example.COM ", "dash.example.com"},
                        Case{"https://DASH.example.com/api/v1?x=1", "dash.example.com"},
                        Case{"dash.example.com:8443", "dash.example.com:8443"},
                        Case{"http://dash.example.com:8443/", "dash.example.com:8443"}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostKey(c.host), c.key);
  }
  Egress egress(std::make_shared<ManualClock>());
  EXPECT_EQ(&egress.Gate("dash.example.com"), &egress.Gate("https://Dash.Example.com/x"));
  EXPECT_NE(&egress.Gate("dash.example.com"), &egress.Gate("dash.example.com:443"));
}

TEST(WarmSetTest, PeriodIsFourTenthsOfTheWindowAtLeastThirtySeconds) {
  struct Case {
    std::chrono::nanoseconds window, period;
  };
  for (const Case& c :
       {Case{0s, 30s}, Case{-1s, 30s}, Case{60s, 30s}, Case{75s, 30s}, Case{120s, 48s},
        Case{300s, 120s}, Case{std::chrono::nanoseconds(100'000'000'001), 40'000'000'000ns},
        Case{std::chrono::nanoseconds(100'000'000'004), 40'000'000'002ns}}) {
    SCOPED_TRACE(c.window.count());
    EXPECT_EQ(WarmPeriod(c.window), c.period);
  }
}

TEST(WarmSetTest, DemandFreshnessAndCost) {
  auto clock = std::make_shared<ManualClock>();
  WarmSet set(clock);
  std::optional<clock::Instant> fetched_a, fetched_b;
  auto cell = [](std::string key, std::chrono::nanoseconds period,
                 std::optional<clock::Instant>& fetched) {
    return Cell{std::move(key), period, [&fetched] { return fetched; }, {}};
  };
  set.Register(cell("a", 48s, fetched_a));
  set.Register(cell("b", 38s, fetched_b));
  set.NoteRead("unknown");
  EXPECT_EQ(set.Size(), 2u);
  EXPECT_FALSE(set.Due());  // nothing read yet
  EXPECT_FALSE(set.NextDueAt());

  set.Seed({"a"});
  clock->Advance(10s);
  set.NoteRead("b");
  set.Seed({"a", "b"});  // both read already: their times stay
  // A never-fetched demanded cell wins outright.
  fetched_a = kT0;
  ASSERT_TRUE(set.Due());
  EXPECT_EQ(set.Due()->key, "b");
  EXPECT_FALSE(set.OldestFetchedAt());
  EXPECT_EQ(set.NextDueAt(), clock->Now());

  fetched_b = kT0 + 10s;
  EXPECT_FALSE(set.Due());  // every demanded cell within its period
  EXPECT_EQ(set.NextDueAt(), kT0 + 48s);
  EXPECT_EQ(set.OldestFetchedAt(), kT0);
  clock->Advance(38s);  // both exactly due: the earlier registered wins
  EXPECT_EQ(set.Due()->key, "a");
  clock->Advance(1s);
  EXPECT_EQ(set.Due()->key, "a");

  // Re-registering keeps the read state; the new period takes effect.
  set.Register(cell("a", 100s, fetched_a));
  EXPECT_EQ(set.Due()->key, "b");
  set.NoteCost("b", 9);
  EXPECT_FALSE(set.Due());
  set.NoteCost("b", -3);
  EXPECT_EQ(set.Due()->key, "b");

  // Demand lasts 900 s after the last read: a was read at kT0, b at kT0 + 10 s.
  clock->Set(kT0 + 900s);
  EXPECT_EQ(set.Due()->key, "b");
  EXPECT_EQ(set.OldestFetchedAt(), kT0);
  clock->Set(kT0 + 901s);
  EXPECT_EQ(set.OldestFetchedAt(), kT0 + 10s);  // only b is left in demand
  clock->Set(kT0 + 911s);
  EXPECT_FALSE(set.OldestFetchedAt());
  EXPECT_FALSE(set.Due());
}

}  // namespace egress_test
}  // namespace kalvento::integrations::telemedicine::pacing
