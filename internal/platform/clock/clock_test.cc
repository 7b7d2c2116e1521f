#include "internal/platform/clock/clock.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kalvento::clock {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

Instant At(std::string_view text) {
  auto parsed = ParseRFC3339(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(kZeroInstant);
}

const date::time_zone* Zone(std::string_view name) {
  auto zone = LoadZone(name);
  EXPECT_TRUE(zone.has_value()) << name;
  return zone.value_or(UTC());
}

TEST(ClockTest, FormatForms) {
  struct Case {
    std::string name;
    Instant t;
    std::string nano, whole, micros, millis;
  };
  const Instant noon = Instant(seconds(1741338900));  // 2025-03-07T09:15:00Z
  const Case cases[] = {
      {"whole second", noon, "2025-03-07T09:15:00Z", "2025-03-07T09:15:00Z",
       "2025-03-07T09:15:00.000000Z", "2025-03-07T09:15:00.000Z"},
      {"half second", noon + nanoseconds(500'000'000), "2025-03-07T09:15:00.5Z",
       "2025-03-07T09:15:00Z", "2025-03-07T09:15:00.500000Z", "2025-03-07T09:15:00.500Z"},
      {"truncated not rounded", noon + nanoseconds(999'999'999), "2025-03-07T09:15:00.999999999Z",
       "2025-03-07T09:15:00Z", "2025-03-07T09:15:00.999999Z", "2025-03-07T09:15:00.999Z"},
      {"one nanosecond", noon + nanoseconds(1), "2025-03-07T09:15:00.000000001Z",
       "2025-03-07T09:15:00Z", "2025-03-07T09:15:00.000000Z", "2025-03-07T09:15:00.000Z"},
      {"before 1970", Instant(nanoseconds(-1)), "1969-12-31T23:59:59.999999999Z",
       "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999Z"},
      {"zero instant", kZeroInstant, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z",
       "0001-01-01T00:00:00.000000Z", "0001-01-01T00:00:00.000Z"},
      {"early", Instant::min() + seconds(1), "1677-09-21T00:12:44.145224192Z",
       "1677-09-21T00:12:44Z", "1677-09-21T00:12:44.145224Z", "1677-09-21T00:12:44.145Z"},
      {"latest", Instant::max(), "2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16Z",
       "2262-04-11T23:47:16.854775Z", "2262-04-11T23:47:16.854Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.nano);
    EXPECT_EQ(FormatRFC3339(c.t), c.whole);
    EXPECT_EQ(FormatMicros(c.t), c.micros);
    std::string appended = "at ";
    AppendMicros(appended, c.t);
    EXPECT_EQ(appended, "at " + std::string(c.micros));
    EXPECT_EQ(FormatMillis(c.t), c.millis);
    // Every form reads back as the instant cut to its precision.
    EXPECT_EQ(ParseRFC3339(c.nano).value(), c.t);
    EXPECT_EQ(ParseRFC3339(c.micros).value(), TruncateMicros(c.t));
    EXPECT_EQ(ParseRFC3339(c.whole).value(), std::chrono::floor<seconds>(c.t));
  }
  EXPECT_EQ(FormatRFC3339Nano(Instant::min()), "1677-09-21T00:12:43.145224192Z");
}

TEST(ClockTest, ParseAccepts) {
  struct Case {
    std::string text;
    std::string utc;  // FormatRFC3339Nano of the result
    int offset_seconds;
  };
  const Case cases[] = {
      {"2025-03-07T09:15:00Z", "2025-03-07T09:15:00Z", 0},
      {"2025-03-07T09:15:00.25Z", "2025-03-07T09:15:00.25Z", 0},
      {"2025-03-07T09:15:00.000Z", "2025-03-07T09:15:00Z", 0},
      {"2025-03-07T09:15:00.1234567899999Z", "2025-03-07T09:15:00.123456789Z", 0},
      {"2025-03-07T10:15:00+01:00", "2025-03-07T09:15:00Z", 3600},
      {"2025-03-07T03:45:00.5-05:30", "2025-03-07T09:15:00.5Z", -19800},
      {"2025-03-07T09:15:00-00:00", "2025-03-07T09:15:00Z", 0},
      {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00Z", 3600},
      {"2024-02-29T23:59:59+23:59", "2024-02-29T00:00:59Z", 86340},
      {"1677-09-21T00:12:43.145224192Z", "1677-09-21T00:12:43.145224192Z", 0},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", 0},
      {"0001-01-01T01:00:00+01:00", "0001-01-01T00:00:00Z", 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseRFC3339WithOffset(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(FormatRFC3339Nano(got->instant), c.utc);
    EXPECT_EQ(got->offset, seconds(c.offset_seconds));
  }
  EXPECT_TRUE(IsZero(At("0001-01-01T00:00:00Z")));
}

TEST(ClockTest, ParseRefuses) {
  struct Case {
    std::string text;
    std::string detail;
  };
  const std::string kForm = "not in RFC 3339 form";
  const Case cases[] = {
      {"", kForm},
      {"2025-03-07", kForm},
      {"2025-03-07t09:15:00Z", kForm},
      {"2025-03-07T09:15:00z", kForm},
      {"2025-03-07 09:15:00Z", kForm},
      {"2025-03-07T9:15:00Z", kForm},
      {"2025-3-07T09:15:00Z", kForm},
      {"2025-03-07T09:15:00", kForm},
      {"2025-03-07T09:15:00.Z", kForm},
      {"2025-03-07T09:15:00,5Z", kForm},
      {"2025-03-07T09:15:00+0100", kForm},
      {"2025-03-07T09:15:00+01:00:00", kForm},
      {"2025-03-07T09:15:00+1:00", kForm},
      {"2025-03-07T09:15:00ZZ", kForm},
      {" 2025-03-07T09:15:00Z", kForm},
      {"2025-03-07T09:15:00Z ", kForm},
      {"+025-03-07T09:15:00Z", kForm},
      {"2025-13-07T09:15:00Z", "month out of range"},
      {"2025-00-07T09:15:00Z", "month out of range"},
      {"2023-02-29T09:15:00Z", "day out of range"},
      {"2025-04-31T09:15:00Z", "day out of range"},
      {"2025-03-00T09:15:00Z", "day out of range"},
      {"2025-03-07T24:00:00Z", "hour out of range"},
      {"2025-03-07T09:60:00Z", "minute out of range"},
      {"2016-12-31T23:59:60Z", "second out of range"},
      {"2025-03-07T09:15:00+24:00", "time zone offset out of range"},
      {"2025-03-07T09:15:00+01:60", "time zone offset out of range"},
      {"2262-04-11T23:47:16.854775808Z", "outside the supported range"},
      {"1677-09-21T00:12:43.145224191Z", "outside the supported range"},
      {"0000-01-01T00:00:00Z", "outside the supported range"},
      {"9999-12-31T23:59:59Z", "outside the supported range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseRFC3339(c.text);
    ASSERT_FALSE(got.has_value()) << FormatRFC3339Nano(*got);
    EXPECT_EQ(got.error().Message(), "parsing time \"" + c.text + "\": " + c.detail);
  }
}

TEST(ClockTest, UnixSecondsInRangeOnly) {
  struct Case {
    std::int64_t seconds;
    std::string text;  // FormatRFC3339Nano of the result; empty when refused
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {1741338900, "2025-03-07T09:15:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {9'223'372'036, "2262-04-11T23:47:16Z"},
      {-9'223'372'036, "1677-09-21T00:12:44Z"},
      {9'223'372'037, ""},
      // Its whole second lies before the first instant.
      {-9'223'372'037, ""},
      // 0001-01-01T00:00:00Z, the zero instant's text, is no Unix second here.
      {-62'135'596'800, ""},
      {253'402'300'799, ""},
      {3'906'369'333'256'140'342, ""},
      {kMax, ""},
      {kMin, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const errs::Result<Instant> got = FromUnixSeconds(c.seconds);
    if (c.text.empty()) {
      ASSERT_FALSE(got.has_value()) << FormatRFC3339Nano(*got);
      EXPECT_EQ(got.error().Message(), "clock: " + std::to_string(c.seconds) +
                                           " seconds since the epoch lie outside the "
                                           "supported range");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(FormatRFC3339Nano(*got), c.text);
    }
  }
  EXPECT_TRUE(IsZero(FromUnixSeconds(0).value()));
}

TEST(ClockTest, TruncateMicrosNeverRounds) {
  EXPECT_EQ(TruncateMicros(Instant(nanoseconds(1'999'999'999))),
            Instant(nanoseconds(1'999'999'000)));
  EXPECT_EQ(TruncateMicros(Instant(nanoseconds(-1))), Instant(nanoseconds(-1000)));
  EXPECT_TRUE(IsZero(TruncateMicros(kZeroInstant)));
  // The ends of the range, which a parsed timestamp can reach.
  EXPECT_EQ(TruncateMicros(Instant::min()), Instant::min() + nanoseconds(808));
  EXPECT_EQ(TruncateMicros(Instant::max()), Instant::max() - nanoseconds(807));
  const errs::Result<Instant> earliest = ParseRFC3339("1677-09-21T00:12:43.145224192Z");
  ASSERT_TRUE(earliest.has_value());
  EXPECT_EQ(FormatMicros(TruncateMicros(*earliest)), "1677-09-21T00:12:43.145225Z");
}

TEST(ClockTest, SubSaturatesAtTheLongestDuration) {
  const nanoseconds longest = nanoseconds::max();
  struct Case {
    std::string name;
    Instant a, b;
    nanoseconds want;
  };
  const Case cases[] = {
      {"ordinary", At("2026-01-01T00:30:00Z"), At("2026-01-01T00:00:00Z"),
       std::chrono::minutes(30)},
      {"backwards", At("2026-01-01T00:00:00Z"), At("2026-01-01T00:30:00Z"),
       -std::chrono::minutes(30)},
      // 357 years apart: wider than a duration counts.
      {"1767 to 2124", At("2124-01-01T00:00:00Z"), At("1767-01-01T00:00:00Z"), longest},
      {"2124 to 1767", At("1767-01-01T00:00:00Z"), At("2124-01-01T00:00:00Z"), -longest},
      {"whole range", Instant::max(), Instant::min(), longest},
      {"whole range backwards", Instant::min(), Instant::max(), -longest},
      // The one exact difference without a negation is held on the bound.
      {"exactly the lowest count", Instant::min(), Instant(nanoseconds(0)), -longest},
      {"exactly the longest", Instant::max(), Instant(nanoseconds(0)), longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sub(c.a, c.b), c.want);
    EXPECT_EQ(Sub(c.b, c.a), -c.want);
  }
}

TEST(ClockTest, ZeroInstantIsTheUnsetValue) {
  struct Record {
    Instant at;
  };
  EXPECT_TRUE(IsZero(Record{}.at));
  EXPECT_FALSE(IsZero(Now()));
}

TEST(ClockTest, ZoneLookup) {
  EXPECT_EQ(LoadZone("").value(), UTC());
  EXPECT_EQ(LoadZone("UTC").value(), UTC());
  EXPECT_EQ(LoadZone("Local").value(), Local());
  auto unknown = LoadZone("Europe/Nowhere");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "unknown time zone Europe/Nowhere");
  EXPECT_FALSE(LoadZone("../etc/passwd").has_value());
  EXPECT_THROW(OffsetAt(Now(), nullptr), errs::Panic);
}

TEST(ClockTest, FormatInZone) {
  struct Case {
    std::string zone;
    std::string utc;
    std::string nano_in, whole_in;
    int offset_seconds;
  };
  const Case cases[] = {
      {"Europe/Berlin", "2025-01-15T12:00:00.5Z", "2025-01-15T13:00:00.5+01:00",
       "2025-01-15T13:00:00+01:00", 3600},
      {"Europe/Berlin", "2025-07-15T12:00:00Z", "2025-07-15T14:00:00+02:00",
       "2025-07-15T14:00:00+02:00", 7200},
      {"Europe/Berlin", "2025-12-31T23:30:00Z", "2026-01-01T00:30:00+01:00",
       "2026-01-01T00:30:00+01:00", 3600},
      {"America/New_York", "2025-01-15T02:00:00Z", "2025-01-14T21:00:00-05:00",
       "2025-01-14T21:00:00-05:00", -18000},
      {"UTC", "2025-01-15T12:00:00.25Z", "2025-01-15T12:00:00.25Z", "2025-01-15T12:00:00Z", 0},
      // Local mean time: the offset's seconds count in the wall time but are
      // not written.
      {"Europe/Berlin", "1890-01-01T00:00:00Z", "1890-01-01T00:53:28+00:53",
       "1890-01-01T00:53:28+00:53", 3208},
      {"Europe/Berlin", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.utc);
    const date::time_zone* zone = Zone(c.zone);
    const Instant t = At(c.utc);
    EXPECT_EQ(FormatRFC3339NanoIn(t, zone), c.nano_in);
    EXPECT_EQ(FormatRFC3339In(t, zone), c.whole_in);
    EXPECT_EQ(OffsetAt(t, zone), seconds(c.offset_seconds));
    // The written offset drops the seconds of a local-mean-time offset.
    EXPECT_EQ(ParseRFC3339(c.nano_in).value(), t + seconds(c.offset_seconds % 60));
  }
}

TEST(ClockTest, CivilInZone) {
  const date::time_zone* berlin = Zone("Europe/Berlin");
  // 23:30 UTC on 14 March is already the 15th in Berlin.
  EXPECT_EQ(ToCivil(At("2025-03-14T23:30:00.000000123Z"), berlin),
            (Civil{2025, 3, 15, 0, 30, 0, 123}));
  EXPECT_EQ(ToCivil(At("2025-03-14T23:30:00Z"), UTC()), (Civil{2025, 3, 14, 23, 30, 0, 0}));
  EXPECT_EQ(ToCivil(kZeroInstant, berlin), Civil{});

  struct Case {
    std::string name;
    Civil wall;
    std::string utc;
  };
  const Case cases[] = {
      {"winter midnight", {2025, 3, 7}, "2025-03-06T23:00:00Z"},
      {"summer midnight", {2025, 7, 7}, "2025-07-06T22:00:00Z"},
      {"fraction", {2025, 7, 7, 12, 0, 0, 5}, "2025-07-07T10:00:00.000000005Z"},
      {"month 13 carries over", {2024, 13, 1}, "2024-12-31T23:00:00Z"},
      {"day 0 is the previous month's last", {2024, 3, 0}, "2024-02-28T23:00:00Z"},
      {"hour 24 is the next midnight", {2025, 1, 31, 24}, "2025-01-31T23:00:00Z"},
      {"negative minutes borrow", {2025, 1, 1, 0, -30}, "2024-12-31T22:30:00Z"},
      {"skipped wall time moves on", {2025, 3, 30, 2, 30}, "2025-03-30T01:30:00Z"},
      {"repeated wall time takes the later", {2025, 10, 26, 2, 30}, "2025-10-26T01:30:00Z"},
      {"first instant after the spring gap", {2025, 3, 30, 3, 0}, "2025-03-30T01:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FromCivil(c.wall, berlin);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(FormatRFC3339Nano(*got), c.utc);
  }

  EXPECT_TRUE(IsZero(FromCivil({1, 1, 1}, UTC()).value()));
  EXPECT_FALSE(FromCivil({2263, 1, 1}, berlin).has_value());
  EXPECT_FALSE(FromCivil({1600, 1, 1}, UTC()).has_value());
  EXPECT_FALSE(FromCivil({-2'000'000'000, 1, 1}, UTC()).has_value());
}

}  // namespace
}  // namespace kalvento::clock
