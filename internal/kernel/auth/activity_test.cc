#include "internal/kernel/auth/activity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/kernel/auth/auth_test_support.h"
#include "internal/kernel/auth/errors.h"

namespace kalvento::auth {
namespace {

using fixtures::At;
using fixtures::CauseOf;
using fixtures::CodeOf;
using fixtures::FakeClock;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr auto kFore = ActivityKind::kForeground;
constexpr auto kBack = ActivityKind::kBackground;
const clock::Instant kExpires = At("2026-02-01T00:00:00Z");

Activity MakeActivity(const FakeClock& clock, std::vector<ActivityOption> more = {}) {
  more.insert(more.begin(), WithActivityClock(clock.Func()));
  auto a = NewActivity(more);
  EXPECT_TRUE(a) << a.error().Message();
  return *a;
}

// "" when accepted, else the refusal's reason.
std::string Reason(const errs::Result<void>& r) {
  if (r) return "";
  EXPECT_EQ(CodeOf(r.error()), "auth.session_idle_timeout");
  EXPECT_TRUE(errs::Is(r.error(), kErrSessionIdle));
  const std::string prefix = "auth: session idle for longer than the window: ";
  std::string cause = CauseOf(r.error());
  return cause.starts_with(prefix) ? cause.substr(prefix.size()) : cause;
}

TEST(ActivityTest, ForegroundKeepsTheSession) {
  FakeClock clock(At("2026-01-05T10:00:00Z"));
  Activity a = MakeActivity(clock);
  EXPECT_EQ(Reason(a.Seen("s", kExpires, kFore)), "");
  clock.Set(At("2026-01-05T10:14:59Z"));
  EXPECT_EQ(Reason(a.Seen("s", kExpires, kFore)), "");
  clock.Set(At("2026-01-05T10:29:59Z"));
  EXPECT_EQ(Reason(a.Seen("s", kExpires, kFore)), "no activity for longer than the window");
  EXPECT_EQ(Reason(a.Seen("s", kExpires, kFore)), "session was already invalidated");
}

TEST(ActivityTest, BackgroundDoesNotExtend) {
  FakeClock clock(At("2026-01-05T10:00:00Z"));
  Activity a = MakeActivity(clock);
  // The first request may be background; the record starts with it.
  EXPECT_EQ(Reason(a.Seen("s", kExpires, kBack)), "");
  for (int i = 1; i < 15; ++i) {
    clock.Advance(minutes(1));
    EXPECT_EQ(Reason(a.Seen("s", kExpires, kBack)), "") << i;
  }
  clock.Advance(minutes(1));
  EXPECT_EQ(Reason(a.Seen("s", kExpires, kBack)), "no activity for longer than the window");
}

TEST(ActivityTest, ConfigureAndEnd) {
  FakeClock clock(At("2026-01-05T10:00:00Z"));
  Activity a = MakeActivity(clock);
  ASSERT_TRUE(a.Configure("s", kExpires, minutes(30)));
  clock.Advance(minutes(20));
  EXPECT_EQ(Reason(a.Seen("s", kExpires, kFore)), "");
  // A shorter window keeps the last activity: the next request ends it.
  ASSERT_TRUE(a.Configure("s", kExpires, minutes(5)));
  clock.Advance(minutes(6));
  EXPECT_EQ(Reason(a.Seen("s", kExpires, kFore)), "no activity for longer than the window");
  // Configure does not revive an ended session.
  ASSERT_TRUE(a.Configure("s", kExpires, minutes(30)));
  EXPECT_EQ(Reason(a.Seen("s", kExpires, kFore)), "session was already invalidated");

  a.End("never-seen", kExpires);
  EXPECT_EQ(Reason(a.Seen("never-seen", kExpires, kFore)), "session was already invalidated");
  ASSERT_TRUE(a.Seen("t", kExpires, kFore));
  a.End("t", kExpires);
  EXPECT_EQ(Reason(a.Seen("t", kExpires, kFore)), "session was already invalidated");
  std::size_t before = a.Len();
  a.End("", kExpires);
  EXPECT_EQ(a.Len(), before);

  struct Case {
    std::string name;
    errs::Result<void> result;
    std::string message;
  };
  const Case cases[] = {
      {"configure empty key", a.Configure("", kExpires, minutes(1)),
       "auth: session activity: empty session key"},
      {"configure zero window", a.Configure("s", kExpires, seconds(0)),
       "auth: session activity: idle window 0s is not positive"},
      {"seen empty key", a.Seen("", kExpires, kFore), "auth: session activity: empty session key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().Message(), c.message);
    EXPECT_FALSE(apperr::From(c.result.error()));
  }
}

// SeenWithin answers, step by step, what Configure and then Seen answer,
// and leaves the same records: a window that shrinks ends an idle session,
// an ended one stays refused, background requests renew nothing, a full
// tracker refuses a new session only, and malformed calls fail alike.
TEST(ActivityTest, SeenWithinAnswersAsConfigureThenSeen) {
  struct Step {
    std::string name;
    minutes advance;
    std::string key;
    std::chrono::nanoseconds window;
    ActivityKind kind;
    bool end = false;  // End the key instead of a request
  };
  const Step steps[] = {
      {"first request, background", minutes(0), "s", minutes(30), kBack},
      {"renewed", minutes(20), "s", minutes(30), kFore},
      {"shorter window, still within", minutes(4), "s", minutes(5), kFore},
      {"background does not renew", minutes(4), "s", minutes(5), kBack},
      {"idle for the shorter window", minutes(1), "s", minutes(5), kFore},
      {"ended stays ended under a longer window", minutes(0), "s", minutes(60), kFore},
      {"second session", minutes(0), "t", minutes(10), kFore},
      {"tracker full", minutes(0), "u", minutes(10), kFore},
      {"known session under a full tracker", minutes(1), "t", minutes(10), kFore},
      {"ended by sign-out", minutes(0), "t", minutes(10), kFore, true},
      {"signed out", minutes(1), "t", minutes(10), kFore},
      {"empty key", minutes(0), "", minutes(10), kFore},
      {"zero window", minutes(0), "v", seconds(0), kFore},
  };
  FakeClock clock(At("2026-01-05T10:00:00Z"));
  Activity two_calls = MakeActivity(clock, {WithActivityCapacity(2)});
  Activity one_call = MakeActivity(clock, {WithActivityCapacity(2)});
  const auto message = [](const errs::Result<void>& r) {
    return r ? std::string() : r.error().Message();
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.Advance(step.advance);
    if (step.end) {
      two_calls.End(step.key, kExpires);
      one_call.End(step.key, kExpires);
      continue;
    }
    errs::Result<void> configured = two_calls.Configure(step.key, kExpires, step.window);
    const std::string want =
        configured ? message(two_calls.Seen(step.key, kExpires, step.kind)) : message(configured);
    EXPECT_EQ(message(one_call.SeenWithin(step.key, kExpires, step.window, step.kind)), want);
    EXPECT_EQ(one_call.Len(), two_calls.Len());
  }
  // The script met every outcome it was written for.
  EXPECT_EQ(Reason(one_call.SeenWithin("s", kExpires, minutes(5), kFore)),
            "session was already invalidated");
  EXPECT_EQ(message(one_call.SeenWithin("w", kExpires, minutes(5), kFore)),
            "auth: session activity: tracking 2 sessions, the configured maximum");
}

// A record is held from the first Configure, Seen or End of its key, live
// or ended, until it is swept; looking does not make one.
TEST(ActivityTest, HoldsTheRecordsItMade) {
  FakeClock clock(At("2026-01-05T10:00:00Z"));
  Activity a = MakeActivity(clock);
  EXPECT_FALSE(a.Holds("configured"));
  EXPECT_FALSE(a.Holds(""));
  ASSERT_TRUE(a.Configure("configured", kExpires, minutes(5)));
  ASSERT_TRUE(a.Seen("seen", kExpires, kBack));
  a.End("ended", kExpires);
  for (const char* key : {"configured", "seen", "ended"}) EXPECT_TRUE(a.Holds(key)) << key;
  EXPECT_FALSE(a.Holds("other"));
  // Ending an unknown key sweeps the records whose token has expired.
  clock.Set(kExpires);
  a.End("late", kExpires + minutes(1));
  EXPECT_FALSE(a.Holds("configured"));
  EXPECT_TRUE(a.Holds("late"));
}

// SeenIfHeld answers what Holds, then Seen or SeenWithin for a held key,
// would answer, and leaves an unheld key without a record.
TEST(ActivityTest, SeenIfHeldAnswersAsHoldsThenSeen) {
  struct Step {
    std::string name;
    minutes advance;
    std::string key;
    std::optional<std::chrono::nanoseconds> window;
    ActivityKind kind;
  };
  const Step steps[] = {
      {"unknown key", minutes(0), "x", std::nullopt, kFore},
      {"unknown key with a window", minutes(0), "x", minutes(5), kFore},
      {"empty key", minutes(0), "", std::nullopt, kFore},
      {"held, renewed", minutes(10), "s", std::nullopt, kFore},
      {"held, shorter window", minutes(4), "s", minutes(5), kFore},
      {"held, background", minutes(4), "s", minutes(5), kBack},
      {"held, zero window", minutes(0), "s", seconds(0), kFore},
      {"held, idle for its window", minutes(2), "s", minutes(5), kFore},
      {"held, ended", minutes(0), "s", std::nullopt, kFore},
      {"signed out", minutes(0), "out", minutes(5), kFore},
  };
  FakeClock clock(At("2026-01-05T10:00:00Z"));
  Activity two_calls = MakeActivity(clock);
  Activity one_call = MakeActivity(clock);
  for (Activity* a : {&two_calls, &one_call}) {
    ASSERT_TRUE(a->Seen("s", kExpires, kFore));
    a->End("out", kExpires);
  }
  const auto message = [](const auto& r) { return r ? std::string() : r.error().Message(); };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.Advance(step.advance);
    const bool held = two_calls.Holds(step.key);
    std::string want;
    if (held) {
      want = message(step.window ? two_calls.SeenWithin(step.key, kExpires, *step.window, step.kind)
                                 : two_calls.Seen(step.key, kExpires, step.kind));
    }
    const errs::Result<bool> got = one_call.SeenIfHeld(step.key, kExpires, step.window, step.kind);
    EXPECT_EQ(message(got), want);
    if (got) {
      EXPECT_EQ(*got, held);
    }
    EXPECT_EQ(one_call.Holds(step.key), held);
  }
  EXPECT_EQ(Reason(one_call.Seen("s", kExpires, kFore)), "session was already invalidated");
}
TEST(ActivityTest, Capacity) {
  FakeClock clock(At("2026-01-05T10:00:00Z"));
  Activity a = MakeActivity(clock, {WithActivityCapacity(2)});
  ASSERT_TRUE(a.Seen("one", At("2026-01-05T10:10:00Z"), kFore));
  ASSERT_TRUE(a.Seen("two", At("2026-01-05T12:00:00Z"), kFore));
  auto third = a.Seen("three", kExpires, kFore);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().Message(),
            "auth: session activity: tracking 2 sessions, the configured maximum");
  EXPECT_TRUE(errs::Is(third.error(), kErrSessionActivity));
  EXPECT_EQ(a.Configure("three", kExpires, minutes(1)).error().Message(),
            "auth: session activity: tracking 2 sessions, the configured maximum");
  // Known sessions keep working, and End is never refused.
  EXPECT_TRUE(a.Seen("two", At("2026-01-05T12:00:00Z"), kFore));
  clock.Set(At("2026-01-05T10:10:00Z"));  // "one" has expired
  EXPECT_TRUE(a.Seen("three", kExpires, kFore));
  EXPECT_EQ(a.Len(), 2u);
  a.End("four", kExpires);
  EXPECT_EQ(a.Len(), 3u);
  EXPECT_EQ(Reason(a.Seen("four", kExpires, kFore)), "session was already invalidated");
}

TEST(ActivityTest, SharedAcrossThreads) {
  FakeClock clock(At("2026-01-05T10:00:00Z"));
  Activity a = MakeActivity(clock);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([a, i] {
      for (int n = 0; n < 200; ++n) {
        const std::string key = ActivityKey("kv1.token-" + std::to_string(i * 1000 + n % 50));
        errs::Discard(a.Seen(key, kExpires, n % 3 == 0 ? kBack : kFore));
        if (n % 7 == 0) a.End(key, kExpires);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(a.Len(), 200u);
}

TEST(ActivityTest, ConcurrentRequestsKeepASeenSessionAndEndAnIdleOne) {
  FakeClock clock(At("2026-01-05T10:00:00Z"));
  Activity a = MakeActivity(clock);
  ASSERT_EQ(Reason(a.Seen("s", kExpires, kFore)), "");
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  // Each round every thread makes a request, then the clock moves on a
  // minute: no gap ever reaches the window.
  std::barrier round(kThreads, [&]() noexcept { clock.Advance(minutes(1)); });
  std::atomic<int> refused{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int n = 0; n < kRounds; ++n) {
          if (!a.Seen("s", kExpires, i == 0 ? kFore : kBack)) ++refused;
          if (i % 2 == 1) errs::Discard(a.Configure("s", kExpires, minutes(15)));
          round.arrive_and_wait();
        }
      });
    }
  }
  EXPECT_EQ(refused.load(), 0);
  // Then a gap of the window: every request at once finds it ended.
  clock.Advance(minutes(15));
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        const std::string reason = Reason(a.Seen("s", kExpires, kFore));
        EXPECT_TRUE(reason == "no activity for longer than the window" ||
                    reason == "session was already invalidated")
            << reason;
      });
    }
  }
  EXPECT_EQ(Reason(a.Seen("s", kExpires, kFore)), "session was already invalidated");
}

TEST(ActivityTest, ARequestSeenJustBeforeKeepsTheSessionForOneThatLooksIdle) {
  // "early" reads the clock inside the window and stalls there before it
  // records itself; "late" reads it one second past the window of the last
  // recorded request. Taken in the order they read the clock, late is
  // within the window of early: it must not end the session for having
  // looked before early's record landed.
  const clock::Instant start = At("2026-01-05T10:00:00Z");
  std::mutex mu;
  std::condition_variable changed;
  bool armed = false;  // after the first request
  std::thread::id early_id;
  bool early_in_clock = false;
  bool late_read_clock = false;
  bool release_early = false;
  auto now = [&]() -> clock::Instant {
    std::unique_lock lock(mu);
    if (!armed) return start;
    if (std::this_thread::get_id() == early_id) {
      early_in_clock = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release_early; });
      return start + minutes(14);
    }
    late_read_clock = true;
    changed.notify_all();
    return start + minutes(15) + seconds(1);
  };
  auto made = NewActivity({WithActivityClock(now)});
  ASSERT_TRUE(made);
  const Activity a = *made;
  ASSERT_EQ(Reason(a.Seen("s", kExpires, kFore)), "");
  {
    std::unique_lock lock(mu);
    armed = true;
  }

  std::string early_reason = "unset";
  std::string late_reason = "unset";
  std::jthread early([&] {
    {
      std::unique_lock lock(mu);
      early_id = std::this_thread::get_id();
    }
    early_reason = Reason(a.Seen("s", kExpires, kFore));
  });
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return early_in_clock; });
  }
  std::jthread late([&] { late_reason = Reason(a.Seen("s", kExpires, kFore)); });
  {
    // Late reads the clock while early stalls, unless early's request
    // keeps every other one out; either way early goes on soon.
    std::unique_lock lock(mu);
    changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return late_read_clock; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // late looks at the record
  {
    std::unique_lock lock(mu);
    release_early = true;
    changed.notify_all();
  }
  early.join();
  late.join();
  EXPECT_EQ(early_reason, "");
  EXPECT_EQ(late_reason, "");
}

TEST(ActivityTest, KeysKindsAndOptions) {
  // SHA-256 of the activity label, a zero byte and the token, computed with
  // openssl dgst.
  EXPECT_EQ(ActivityKey("kv1.abc.def"), "-AW_26FEkp4lari8a4o_Od1jXs5Wkk6dti80vYKBXUc");
  EXPECT_EQ(ActivityKey(""), "");
  EXPECT_EQ(ActivityKindOf("1"), kBack);
  EXPECT_EQ(ActivityKindOf("true"), kBack);
  EXPECT_EQ(ActivityKindOf("   "), kFore);
  EXPECT_EQ(ActivityKindOf(""), kFore);
  EXPECT_EQ(ActivityKindOf("\t\xc2\xa0"), kFore);
  EXPECT_EQ(String(kBack), "background");
  EXPECT_EQ(String(static_cast<ActivityKind>(7)), "foreground");

  EXPECT_EQ(NewActivity()->Window(), minutes(15));
  EXPECT_EQ(NewActivity({WithActivityClock(nullptr)}).error().Message(),
            "auth: session activity: no clock");
  EXPECT_EQ(NewActivity({WithIdleTimeout(seconds(-5))}).error().Message(),
            "auth: session activity: idle window -5s is not positive");
  EXPECT_EQ(NewActivity({WithActivityCapacity(0)}).error().Message(),
            "auth: session activity: capacity 0 must be at least 1");
  EXPECT_EQ(NewActivity({WithIdleTimeout(minutes(2))})->Window(), minutes(2));
}

}  // namespace
}  // namespace kalvento::auth
