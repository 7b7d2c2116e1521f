#include "internal/kernel/auth/throttle.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "internal/kernel/auth/auth_test_support.h"
#include "internal/kernel/auth/errors.h"

namespace kalvento::auth {
namespace {

using fixtures::At;
using fixtures::CodeOf;
using fixtures::FakeClock;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

Throttle MakeThrottle(Kind kind, const FakeClock& clock, std::vector<ThrottleOption> more = {}) {
  more.insert(more.begin(), WithThrottleClock(clock.Func()));
  auto t = NewThrottle(kind, more);
  EXPECT_TRUE(t) << t.error().Message();
  return *t;
}

void FailTimes(const Throttle& t, std::string_view key, int n) {
  for (int i = 0; i < n; ++i) {
    auto r = t.Reserve(key);
    ASSERT_TRUE(r) << r.error().Message();
    r->Fail();
  }
}

// The retryAfterSeconds of a refusal; -1 when the reservation was granted.
std::int64_t Refused(const Throttle& t, std::string_view key) {
  auto r = t.Reserve(key);
  if (r) return -1;
  EXPECT_EQ(CodeOf(r.error()), "auth.rate_limited");
  auto [wait, ok] = RetryAfterFromError(r.error());
  EXPECT_TRUE(ok);
  return wait.count();
}

TEST(ThrottleTest, InFlightCountsAgainstTheLimit) {
  FakeClock clock(At("2026-01-05T08:00:00Z"));
  Throttle t = MakeThrottle(Kind::kLogin, clock);
  FailTimes(t, "k", 4);
  auto fifth = t.Reserve("k");
  ASSERT_TRUE(fifth);
  EXPECT_EQ(Refused(t, "k"), 1);
  auto refusal = t.Reserve("k");
  EXPECT_EQ(refusal.error().Message(),
            "apperr: auth.rate_limited: auth: throttle: login bucket is at its limit");
  EXPECT_TRUE(errs::Is(refusal.error(), kErrThrottle));
  EXPECT_EQ(t.RetryAfter("k"), seconds(1));

  fifth->Fail();
  EXPECT_EQ(Refused(t, "k"), 900);
  clock.Advance(minutes(14) + milliseconds(59500));
  EXPECT_EQ(Refused(t, "k"), 1);
  clock.Advance(milliseconds(500));
  EXPECT_EQ(Refused(t, "k"), -1);  // block and window over: a fresh bucket
}

TEST(ThrottleTest, InviteBlocksAtTheTenthFailure) {
  FakeClock clock(At("2026-01-05T08:00:00Z"));
  Throttle t = MakeThrottle(Kind::kInvite, clock);
  FailTimes(t, "k", 9);
  FailTimes(t, "k", 1);
  EXPECT_EQ(Refused(t, "k"), 900);
  EXPECT_EQ(t.Limits().max_failures, 10);
  EXPECT_EQ(t.Kind(), Kind::kInvite);
}

TEST(ThrottleTest, SettlementOutcomes) {
  FakeClock clock(At("2026-01-05T08:00:00Z"));
  Throttle t = MakeThrottle(Kind::kPassword, clock);

  // Only the first settlement counts.
  auto r = t.Reserve("once");
  r->Fail();
  r->Succeed();
  r->Release();
  FailTimes(t, "once", 3);
  auto last = t.Reserve("once");
  ASSERT_TRUE(last);
  EXPECT_EQ(Refused(t, "once"), 1);
  last->Release();

  // A success after four failures starts over; a release keeps them.
  FailTimes(t, "succeed", 4);
  t.Reserve("succeed")->Succeed();
  EXPECT_EQ(t.RetryAfter("succeed"), seconds(0));
  FailTimes(t, "succeed", 4);
  EXPECT_EQ(Refused(t, "succeed"), -1);

  FailTimes(t, "release", 4);
  t.Reserve("release")->Release();
  auto in_flight = t.Reserve("release");
  ASSERT_TRUE(in_flight);
  EXPECT_EQ(Refused(t, "release"), 1);

  // A bucket with nothing left to remember is dropped at once.
  std::size_t before = t.Len();
  t.Reserve("clean")->Succeed();
  EXPECT_EQ(t.Len(), before);
  Reservation().Fail();  // a missing reservation does nothing
}

TEST(ThrottleTest, RetryAfter) {
  FakeClock clock(At("2026-01-05T08:00:00Z"));
  Throttle t = MakeThrottle(Kind::kLogin, clock);
  EXPECT_EQ(t.RetryAfter("unknown"), seconds(0));
  FailTimes(t, "k", 5);
  clock.Advance(minutes(15) - milliseconds(1200));
  EXPECT_EQ(t.RetryAfter("k"), seconds(2));
  clock.Advance(milliseconds(1200));
  EXPECT_EQ(t.RetryAfter("k"), seconds(0));
  EXPECT_EQ(t.Len(), 0u);  // the idle bucket was dropped
}

TEST(ThrottleTest, LongerWindowThanBlock) {
  FakeClock clock(At("2026-01-05T08:00:00Z"));
  Throttle t = MakeThrottle(Kind::kLogin, clock, {WithLimits({2, minutes(30), minutes(5), 100})});
  FailTimes(t, "k", 2);
  EXPECT_EQ(Refused(t, "k"), 300);
  clock.Advance(minutes(6));
  EXPECT_EQ(Refused(t, "k"), 1);  // block over, window not
  clock.Advance(minutes(24));
  EXPECT_EQ(Refused(t, "k"), -1);
}

TEST(ThrottleTest, EvictionAtMaxEntries) {
  FakeClock clock(At("2026-01-05T08:00:00Z"));
  Throttle t = MakeThrottle(Kind::kLogin, clock, {WithLimits({5, minutes(15), minutes(15), 2})});
  auto a = t.Reserve("a");
  clock.Advance(seconds(1));
  auto b = t.Reserve("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Refused(t, "c"), 1);
  // Once nothing is in flight, the least recently seen bucket makes way.
  clock.Advance(seconds(1));
  b->Fail();
  clock.Advance(seconds(1));
  a->Fail();
  EXPECT_EQ(Refused(t, "c"), -1);
  EXPECT_EQ(t.Len(), 2u);
  // b went (seen before a), a keeps its failure.
  FailTimes(t, "a", 3);
  EXPECT_EQ(Refused(t, "a"), -1);
}

TEST(ThrottleTest, ConcurrentSettlementCountsOnce) {
  FakeClock clock(At("2026-01-05T08:00:00Z"));
  Throttle t = MakeThrottle(Kind::kLogin, clock);
  for (int round = 0; round < 20; ++round) {
    const std::string key = "k" + std::to_string(round);
    FailTimes(t, key, 3);
    auto r = t.Reserve(key);
    ASSERT_TRUE(r);
    std::barrier start(4);
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          if (i % 2 == 0) {
            r->Fail();
          } else {
            r->Succeed();
          }
        });
      }
    }
    // Either one failure (4 in all: one more attempt fits) or a success
    // (none left): never two failures, which would block.
    EXPECT_EQ(Refused(t, key), -1);
    EXPECT_NE(t.RetryAfter(key), seconds(900));
  }
}

TEST(ThrottleTest, ConstructionAndKeys) {
  EXPECT_EQ(NewThrottle(static_cast<Kind>(4)).error().Message(),
            "auth: throttle: kind 4 is not declared");
  struct Case {
    Limits limits;
    std::string message;
  };
  const Case cases[] = {
      {{0, minutes(1), minutes(1), 1}, "auth: throttle: MaxFailures must be at least 1"},
      {{1, seconds(0), minutes(1), 1}, "auth: throttle: Window must be positive"},
      {{1, minutes(1), seconds(-1), 1}, "auth: throttle: Block must be positive"},
      {{1, minutes(1), minutes(1), 0}, "auth: throttle: MaxEntries must be at least 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(NewThrottle(Kind::kLogin, {WithLimits(c.limits)}).error().Message(), c.message);
  }
  EXPECT_EQ(NewThrottle(Kind::kLogin, {WithThrottleClock(nullptr)}).error().Message(),
            "auth: throttle: no clock");
  auto t = NewThrottle(Kind::kPassword);
  EXPECT_EQ(t->Limits().window, minutes(15));
  EXPECT_EQ(t->Limits().max_entries, 10000);
  auto empty = t->Reserve("");
  EXPECT_EQ(empty.error().Message(), "auth: throttle: empty bucket key");
  EXPECT_FALSE(apperr::From(empty.error()));

  EXPECT_EQ(String(Kind::kLogin), "login");
  EXPECT_EQ(String(static_cast<Kind>(0)), "kind(invalid:0)");
  // SHA-256 of "login", a zero byte and the key, computed with openssl dgst.
  EXPECT_EQ(BucketKey(Kind::kLogin, "203.0.113.7"), "FYSS2FE-dpU4s8-Kq5zPfN1Ryq5AW7VVpi0cnoGS47s");
  EXPECT_NE(BucketKey(Kind::kLogin, "x"), BucketKey(Kind::kPassword, "x"));
  EXPECT_EQ(BucketKey(Kind::kLogin, "").size(), 43u);
}

TEST(ThrottleTest, RetryAfterFromError) {
  const auto fault = [](apperr::ParamValue v) -> errs::Error {
    return apperr::New("auth.rate_limited")
        .WithParams(apperr::MustParams({{"retryAfterSeconds", v}}));
  };
  EXPECT_EQ(RetryAfterFromError(errs::Errorf("wrapped: %w", fault(std::int64_t{30}))),
            std::make_pair(seconds(30), true));
  EXPECT_EQ(RetryAfterFromError(fault(std::uint8_t{0})), std::make_pair(seconds(0), true));
  EXPECT_EQ(RetryAfterFromError(fault(std::int32_t{-1})), std::make_pair(seconds(0), false));
  EXPECT_EQ(RetryAfterFromError(fault(1.5)), std::make_pair(seconds(0), false));
  EXPECT_EQ(RetryAfterFromError(fault(std::string("3"))), std::make_pair(seconds(0), false));
  EXPECT_EQ(RetryAfterFromError(apperr::New("auth.rate_limited")),
            std::make_pair(seconds(0), false));
  EXPECT_EQ(RetryAfterFromError(errs::New("plain")), std::make_pair(seconds(0), false));
}

}  // namespace
}  // namespace kalvento::auth
