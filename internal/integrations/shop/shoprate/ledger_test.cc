/*
 * Checks the rate ledger's parsing and waiting rules by handing it instants as arguments, so no
 * test sleeps or reads a real clock. Headers feeds raw fields to the parsing functions, while
 * Known builds readings directly and lets most ledger tests skip the parsing. A ledger test
 * records sends, readings or refusals and then asks for windows, a gap or a forecast. Because the
 * fourth reading ends the cold state, tests of the other limits first observe the same reading
 * four times.
 */
#include "internal/integrations/shop/shoprate/ledger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::integrations::shop::shoprate {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Fifty years past the zero instant, so that the ledger's default hold and reset instants lie far
// in the past.
const clock::Instant kT0 = clock::Instant{} + std::chrono::hours(24 * 365 * 50);

httpx::Header Headers(std::vector<std::pair<std::string, std::string>> fields) {
  httpx::Header h;
  for (const auto& [k, v] : fields) h.Add(k, v);
  return h;
}

Reading Known(std::int64_t remaining, std::int64_t reset_s, clock::Instant at,
              std::int64_t limit = 100) {
  return Reading{limit, remaining, seconds(reset_s), at, true};
}

TEST(Read, KnownOnlyWhenAllThreeHeadersArePlausible) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
    bool known;
  };
  const std::vector<Case> cases = {
      {"plain",
       {{"X-RateLimit-Limit", "100"},
        {"x-ratelimit-remaining", " 7 "},
        {"X-RateLimit-Reset", "+60"}},
       true},
      {"reset 61",
       {{"X-RateLimit-Limit", "100"}, {"X-RateLimit-Remaining", "7"}, {"X-RateLimit-Reset", "61"}},
       false},
      {"remaining above limit",
       {{"X-RateLimit-Limit", "5"}, {"X-RateLimit-Remaining", "6"}, {"X-RateLimit-Reset", "1"}},
       false},
      {"limit 0",
       {{"X-RateLimit-Limit", "0"}, {"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1"}},
       false},
      {"missing reset", {{"X-RateLimit-Limit", "5"}, {"X-RateLimit-Remaining", "1"}}, false},
      {"negative remaining",
       {{"X-RateLimit-Limit", "5"}, {"X-RateLimit-Remaining", "-1"}, {"X-RateLimit-Reset", "1"}},
       false},
      {"fraction",
       {{"X-RateLimit-Limit", "5"}, {"X-RateLimit-Remaining", "1.0"}, {"X-RateLimit-Reset", "1"}},
       false},
      {"huge",
       {{"X-RateLimit-Limit", "99999999999999999999"},
        {"X-RateLimit-Remaining", "1"},
        {"X-RateLimit-Reset", "1"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading r = Read(Headers(c.fields), kT0);
    EXPECT_EQ(r.known, c.known);
    EXPECT_EQ(r.at, kT0);
    // The values 7 and 60 fit the plain case only; another known case would need its own expected
    // reading.
    if (c.known) {
      EXPECT_EQ(r, Known(7, 60, kT0));
    }
  }
}

TEST(RetryAfter, SecondsOnly) {
  EXPECT_EQ(RetryAfter(Headers({{"Retry-After", " 30 "}})), std::make_pair(seconds(30), true));
  EXPECT_FALSE(RetryAfter(Headers({{"Retry-After", "-1"}})).second);
  EXPECT_FALSE(RetryAfter(Headers({{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}})).second);
  EXPECT_FALSE(RetryAfter(Headers({})).second);
}

TEST(Ledger, UnknownReadingChangesNothing) {
  Ledger l;
  l.Observe(Read(Headers({{"X-RateLimit-Limit", "5"}}), kT0));
  EXPECT_TRUE(l.Bundles(kT0).empty());
}

TEST(Ledger, ReadingsWithinTwoSecondsShareAWindow) {
  Ledger l;
  l.Observe(Known(40, 30, kT0));
  l.Observe(Known(35, 30, kT0 + milliseconds(1500)));  // start 1.5 s later
  ASSERT_EQ(l.Bundles(kT0 + seconds(2)).size(), 1u);
  EXPECT_EQ(l.Bundles(kT0 + seconds(2))[0].remaining, 35);
  // A start is the reading's instant plus its reset less 60 seconds: here -30 s, -28.5 s and -27.5
  // s from kT0. The third opens a window only because the shared one keeps its first start;
  // measured from -28.5 s it would be 1 s away and would merge.
  l.Observe(Known(50, 30, kT0 + milliseconds(2500)));  // 2.5 s from the first
  const auto b = l.Bundles(kT0 + seconds(3));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].start, kT0 + seconds(30) - seconds(60));
  EXPECT_EQ(b[0].expires, kT0 + seconds(30));
  EXPECT_EQ(b[1].remaining, 50);
}

TEST(Ledger, NinthWindowDropsTheEarliestStart) {
  Ledger l;
  // Starts run from -50 s to -10 s in steps of 5 s, too far apart to merge.
  for (int i = 0; i < 9; ++i) l.Observe(Known(40, 10 + 5 * i, kT0));
  const auto b = l.Bundles(kT0);
  ASSERT_EQ(b.size(), 8u);
  // Reset 10 gave the earliest start and is gone; reset 50 is the latest.
  EXPECT_EQ(b.front().expires, kT0 + seconds(15));
  EXPECT_EQ(b.back().expires, kT0 + seconds(50));
}

TEST(Ledger, OwnAllowanceOfSixtyPerMinute) {
  Ledger l;
  // The last of these 59 sends falls at 29 s, so at 30 s all of them count and one place is left.
  for (int i = 0; i < 59; ++i) l.Sent(kT0 + milliseconds(500 * i));
  // Out of the cold state with a generous window, only the own limit counts.
  for (int i = 0; i < 4; ++i) l.Observe(Known(90, 50, kT0 + seconds(30)));
  EXPECT_EQ(l.Gap(kT0 + seconds(30)), nanoseconds{0});
  l.Sent(kT0 + seconds(30));
  EXPECT_EQ(l.Gap(kT0 + seconds(30)), seconds(30));  // oldest send at kT0
}

TEST(Ledger, ColdUntilTheFourthReading) {
  Ledger l;
  l.Sent(kT0);
  EXPECT_EQ(l.Gap(kT0), kColdSpacing);
  for (int i = 0; i < 3; ++i) l.Observe(Known(50, 40, kT0));
  // Three readings leave the ledger cold: the 1100 ms spacing less the 100 ms since the send is
  // 1000 ms.
  EXPECT_EQ(l.Gap(kT0 + milliseconds(100)), milliseconds(1000));
  l.Observe(Known(50, 40, kT0));
  EXPECT_EQ(l.Gap(kT0 + milliseconds(100)), nanoseconds{0});
}

TEST(Ledger, SharedReserveHoldsUntilTheWindowEnds) {
  // With 10 held back, a count of 10 leaves nothing until the window ends in 20 s, while 11 leaves
  // one request.
  for (const std::int64_t remaining : {10, 11}) {
    SCOPED_TRACE(remaining);
    Ledger l;
    for (int i = 0; i < 4; ++i) l.Observe(Known(remaining, 20, kT0));
    EXPECT_EQ(l.Gap(kT0), remaining == 10 ? nanoseconds(seconds(20)) : nanoseconds{0});
  }
}

TEST(Ledger, RefusalHolds) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> retry_after;  // -1: none
    bool earlier_reading;
    seconds want;
  };
  const std::vector<Case> cases = {
      {"capped", {1000}, false, seconds(300)},
      {"longer hold kept", {100, 5}, false, seconds(100)},
      {"no retry-after, no window end", {-1}, false, seconds(60)},
      {"no retry-after, window end ahead", {-1}, true, seconds(25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger l;
    if (c.earlier_reading) l.Observe(Known(50, 25, kT0));
    for (const std::int64_t ra : c.retry_after) {
      l.Refused(kT0, seconds(ra < 0 ? 0 : ra), ra >= 0);
    }
    EXPECT_EQ(l.Gap(kT0), c.want);
    // In the last case the window had 25 s to run, so the refusal itself drops it, yet its end
    // still sets the hold.
    EXPECT_TRUE(l.Bundles(kT0).empty());
  }
}

TEST(Ledger, Forecast) {
  {
    Ledger l;
    EXPECT_EQ(l.Forecast(kT0, 5), milliseconds(5500));  // cold
    EXPECT_EQ(l.Forecast(kT0, 0), nanoseconds{0});
  }
  {
    Ledger l;
    for (int i = 0; i < 4; ++i) l.Observe(Known(25, 20, kT0));
    // 25 less the reserve of 10 gives 15 at once; the other 85 need two further windows of 50,
    // opening at 20 s and 80 s.
    EXPECT_EQ(l.Forecast(kT0, 100), seconds(20 + 60));
    EXPECT_EQ(l.Forecast(kT0, 15), nanoseconds{0});
    // A hold moves the start of the forecast.
    l.Refused(kT0, seconds(30), true);
    // Two cold spacings of 1100 ms follow the hold, so a refusal also undoes the four readings.
    EXPECT_EQ(l.Forecast(kT0, 2), seconds(30) + milliseconds(2200));
  }
  {
    Ledger l;
    for (int i = 0; i < 60; ++i) l.Sent(kT0);
    for (int i = 0; i < 4; ++i) l.Observe(Known(90, 50, kT0));
    // The own allowance lets the next ones go when the minute is over.
    EXPECT_EQ(l.Forecast(kT0 + seconds(10), 1), seconds(50));
  }
}

TEST(Ledger, NeverNegativeAfterTime) {
  Ledger l;
  l.Sent(kT0);
  l.Refused(kT0, seconds(5), true);
  EXPECT_EQ(l.Gap(kT0 + seconds(500)), nanoseconds{0});
  // No reading was ever observed, so the ledger is still cold and one request costs a full
  // spacing, though the send and the hold are long past.
  EXPECT_EQ(l.Forecast(kT0 + seconds(500), 1), milliseconds(1100));
}

}  // namespace
}  // namespace kalvento::integrations::shop::shoprate
