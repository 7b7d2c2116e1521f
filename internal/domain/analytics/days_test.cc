/*
 * Pins down how day keys, report ranges, lenient numbers and rounding behave, largely through
 * tables of cases walked in a loop. Each table entry runs under SCOPED_TRACE, so a failure names
 * its input. The range cases pass their own current time and location, so no expected day depends
 * on when or where the tests run.
 */
#include "internal/domain/analytics/days.h"

#include <gtest/gtest.h>

#include "internal/domain/analytics/analytics_test_support.h"
#include "internal/domain/analytics/error.h"
#include "internal/domain/analytics/num.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::analytics {
namespace {

using testing::At;
using testing::Berlin;
using testing::Day;

// The refused texts cover different mistakes: 2024-1-05 lacks padding, 2023-02-29 names a day that
// year does not have, and +024-02-03 has the right length but a sign in place of a digit.
// 0000-00-00 is refused too, so parsing cannot yield the zero key.
TEST(DayKeyTest, ParseAcceptsOnlyTheCanonicalForm) {
  struct Case {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"2024-02-29", true},   {"0987-03-04", true},   {"2024-1-05", false},
      {"2024-02-30", false},  {"2023-02-29", false},  {"2024-02-03T00:00", false},
      {" 2024-02-03", false}, {"2024-02-03 ", false}, {"", false},
      {"2024-13-01", false},  {"2024-00-10", false},  {"+024-02-03", false},
      {"0000-00-00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDayKey(c.text);
    // Fatal on a mismatch, because the lines below read either the key or the error, and only one
    // of them is there.
    ASSERT_EQ(static_cast<bool>(got), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->String(), c.text);
      continue;
    }
    EXPECT_TRUE(apperr::HasCode(got.error(), "validation.malformed"));
    EXPECT_EQ(got.error().Message(), format::Sprintf("analytics: malformed day key %q", c.text));
    auto e = AsError(got.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value(), c.text);
  }
}

TEST(DayKeyTest, ZeroKeyPrintsEmpty) {
  EXPECT_EQ(DayKey().String(), "");
  EXPECT_TRUE(DayKey().IsZero());
  EXPECT_EQ(Day("0987-03-04").year(), 987);
}

// 2024 is a leap year, hence 29 February and the 366 days. DaysSince is signed: 1 January counted
// from 3 January gives -2.
TEST(DayKeyTest, CalendarArithmetic) {
  EXPECT_EQ(Day("2024-02-28").AddDays(1), Day("2024-02-29"));
  EXPECT_EQ(Day("2024-12-31").AddDays(1), Day("2025-01-01"));
  EXPECT_EQ(Day("2024-03-01").AddDays(-1), Day("2024-02-29"));
  EXPECT_EQ(Day("2025-01-01").DaysSince(Day("2024-01-01")), 366);
  EXPECT_EQ(Day("2024-01-01").DaysSince(Day("2024-01-03")), -2);
  EXPECT_EQ(Day("2024-06-01").Weekday(), 6);  // a Saturday
  EXPECT_EQ(Day("2024-06-02").Weekday(), 0);
  EXPECT_TRUE(Day("2024-06-02").After(Day("2024-06-01")));
  EXPECT_TRUE(Day("2023-12-31").Before(Day("2024-01-01")));
  EXPECT_FALSE(Day("2024-01-01").Before(Day("2024-01-01")));
}

// 23:30 UTC on 30 June is already 01:30 on 1 July in Berlin's summer time, so one instant falls on
// two different days.
TEST(DayKeyTest, DaysAreCutInTheGivenLocation) {
  EXPECT_EQ(DayOf(At("2024-06-30T23:30:00Z"), Berlin()), Day("2024-07-01"));
  EXPECT_EQ(DayOf(At("2024-06-30T23:30:00Z"), clock::UTC()), Day("2024-06-30"));
  // The day before the spring change ends at local midnight; the change day
  // lasts 23 hours and the autumn change day 25.
  EXPECT_EQ(Day("2024-03-30").End(Berlin()), At("2024-03-30T23:00:00Z"));
  EXPECT_EQ(Day("2024-03-31").End(Berlin()) - Day("2024-03-31").Start(Berlin()),
            std::chrono::hours(23));
  EXPECT_EQ(Day("2024-10-27").End(Berlin()) - Day("2024-10-27").Start(Berlin()),
            std::chrono::hours(25));
}

TEST(DayKeyTest, MissingLocationIsAProgrammingError) {
  try {
    (void)DayOf(At("2024-06-30T23:30:00Z"), nullptr);
    ADD_FAILURE() << "no panic";
  } catch (const errs::Panic& p) {
    EXPECT_STREQ(p.what(),
                 "analytics: DayOf requires an explicit location; an implicit UTC fallback is "
                 "the bug this package exists to prevent");
  }
  // The unary plus turns each lambda into a plain function pointer; without it the two have
  // different types and the list's type cannot be deduced. End fails with Start's message because
  // it is the next day's Start.
  for (auto call : {+[] { (void)Day("2024-01-01").Start(nullptr); },
                    +[] { (void)Day("2024-01-01").End(nullptr); }}) {
    try {
      call();
      ADD_FAILURE() << "no panic";
    } catch (const errs::Panic& p) {
      EXPECT_STREQ(p.what(), "analytics: DayKey.Start requires an explicit location");
    }
  }
}

// In the capped case 1 January to 31 December 2024 is 366 days, so only the 90 ending on 31
// December stay. They begin on 3 October, and the 90 before them run from 5 July to 2 October.
TEST(RangeTest, Resolve) {
  struct Case {
    std::string name;
    Range range;
    std::string from, to, now;
    std::string first, last;
    std::size_t n;
    std::string prev_first, prev_last;
  } cases[] = {
      {"gestern on a leap day's next day", Range::kYesterday, "", "", "2024-03-01T10:00:00Z",
       "2024-02-29", "2024-02-29", 1, "2024-02-28", "2024-02-28"},
      {"monat", Range::kMonth, "", "", "2024-03-15T10:00:00Z", "2024-02-15", "2024-03-15", 30,
       "2024-01-16", "2024-02-14"},
      {"7tage", Range::kSevenDays, "", "", "2024-03-15T10:00:00Z", "2024-03-09", "2024-03-15", 7,
       "2024-03-02", "2024-03-08"},
      {"heute in Berlin after UTC midnight", Range::kToday, "", "", "2024-06-30T23:30:00Z",
       "2024-07-01", "2024-07-01", 1, "2024-06-30", "2024-06-30"},
      {"unknown value is heute", static_cast<Range>(9), "", "", "2024-03-15T10:00:00Z",
       "2024-03-15", "2024-03-15", 1, "2024-03-14", "2024-03-14"},
      {"custom swapped", Range::kCustom, "2024-05-10", "2024-05-01", "2024-06-15T10:00:00Z",
       "2024-05-01", "2024-05-10", 10, "2024-04-21", "2024-04-30"},
      {"custom capped at 90 ending at the later day", Range::kCustom, "2024-01-01", "2024-12-31",
       "2025-01-15T10:00:00Z", "2024-10-03", "2024-12-31", 90, "2024-07-05", "2024-10-02"},
      {"custom unparsable from is today", Range::kCustom, "2024-5-1", "2024-06-15",
       "2024-06-15T10:00:00Z", "2024-06-15", "2024-06-15", 1, "2024-06-14", "2024-06-14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedRange r =
        ResolveDailyPerformanceRange(c.range, c.from, c.to, At(c.now), Berlin());
    // Fatal, because front() and back() on an empty list are undefined.
    ASSERT_EQ(r.days.size(), c.n);
    ASSERT_EQ(r.previous.size(), c.n);
    EXPECT_EQ(r.days.front().String(), c.first);
    EXPECT_EQ(r.days.back().String(), c.last);
    EXPECT_EQ(r.previous.front().String(), c.prev_first);
    EXPECT_EQ(r.previous.back().String(), c.prev_last);
    EXPECT_TRUE(std::is_sorted(r.days.begin(), r.days.end()));
  }
  EXPECT_EQ(String(Range::kSevenDays), "7tage");
  EXPECT_EQ(String(static_cast<Range>(0)), "heute");
}

// An unset number also reads as 0, so "0" and "null" differ only in IsSet. 1e400 overflows and is
// refused, while 1e-400 underflows to a set 0.
TEST(NumTest, ReadsLeniently) {
  struct Case {
    std::string_view json;
    bool ok;
    double v;
  } cases[] = {
      {"12.5", true, 12.5},
      {"  12.5 ", true, 12.5},
      {R"("12.5")", true, 12.5},
      {R"(" 12.5 ")", true, 12.5},
      {"-3e2", true, -300},
      {"0", true, 0},
      {R"("12,5")", false, 0},
      {R"("abc")", false, 0},
      {"NaN", false, 0},
      {R"("NaN")", false, 0},
      {R"("Infinity")", false, 0},
      {R"("inf")", false, 0},
      {"null", false, 0},
      {"{}", false, 0},
      {"", false, 0},
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"1e-400", true, 0},
      {"[1]", false, 0},
      {"true", false, 0},
      {R"("\u0031")", true, 1},
      {R"("12.5)", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Num n = Num::UnmarshalJSON(c.json);
    EXPECT_EQ(n.IsSet(), c.ok);
    EXPECT_EQ(n.Value(), c.v);
  }
}

// 0.1 + 0.2 is not the same double as 0.3, so the text needs all 17 digits to read back as the
// same value.
TEST(NumTest, WritesNumberOrNull) {
  EXPECT_EQ(Num().MarshalJSON(), "null");
  EXPECT_EQ(Num::Of(12.5).MarshalJSON(), "12.5");
  EXPECT_EQ(Num::Of(0.1 + 0.2).MarshalJSON(), "0.30000000000000004");
  EXPECT_EQ(Num::UnmarshalJSON(Num::Of(0.1 + 0.2).MarshalJSON()), Num::Of(0.1 + 0.2));
  EXPECT_FALSE(Num::Of(std::numeric_limits<double>::quiet_NaN()).IsSet());
  EXPECT_FALSE(Num::Of(std::numeric_limits<double>::infinity()).IsSet());
  EXPECT_EQ(Num::FromCents(1250), Num::Of(12.5));
}

// Ties go towards positive infinity: 0.125 gives 0.13, but -0.125 gives -0.12. 1.005 is no tie,
// because its nearest double lies just below it.
TEST(RoundingTest, HalfUpOnTheBinaryValue) {
  struct Case {
    int places;
    double x, want;
  } cases[] = {
      {2, 0.125, 0.13}, {2, -0.125, -0.12}, {0, -2.5, -2}, {2, 1.005, 1.00},
      {0, 2.5, 3},      {3, 1.0004, 1.0},   {2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(RoundHalfUp(c.places, c.x), c.want);
  }
  EXPECT_TRUE(std::isnan(RoundHalfUp(2, std::numeric_limits<double>::quiet_NaN())));
}

// Three times 1.004 is 3.012, rounded 3.01, while the pots round to 1.00 each; the first of the
// equal pots takes the missing cent. In the last case the total -4.992 rounds to -4.99 but the
// pots sum to -4.98, so -5.00 becomes -5.01.
TEST(RoundingTest, SplitPotsAddUpToTheRoundedTotal) {
  EXPECT_EQ(SplitPots(1.004, 1.004, 1.004), std::tuple(1.01, 1.00, 1.00));
  EXPECT_EQ(SplitPots(10.005, 20.004, 30.003), std::tuple(10.01, 20.00, 30.00));
  // The residue goes to the largest absolute pot.
  EXPECT_EQ(SplitPots(0.006, 0.006, -5.004), std::tuple(0.01, 0.01, -5.01));
}

}  // namespace
}  // namespace kalvento::domain::analytics
