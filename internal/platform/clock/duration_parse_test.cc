#include "internal/platform/clock/duration_parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace kalvento::clock {
namespace {

using std::chrono::nanoseconds;

TEST(ParseDurationTest, Accepts) {
  struct Case {
    std::string text;
    std::int64_t nanos;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"15m", 900'000'000'000},
      {"90s", 90'000'000'000},
      {"1h15m30.5s", 4'530'500'000'000},
      {"-1.5h", -5'400'000'000'000},
      {"+2m", 120'000'000'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"1.0000000001s", 1'000'000'000},
      {"3ns", 3},
      {"4us", 4'000},
      {"5\u00b5s", 5'000},
      {"6\u03bcs", 6'000},
      {"7ms", 7'000'000},
      {"1h1h", 7'200'000'000'000},
      {"0.100000000000000000000h", 360'000'000'000},
      {"9223372036854775807ns", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<std::int64_t>::min()},
      {"2562047h47m16.854775807s", std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->count(), c.nanos);
  }
}

TEST(ParseDurationTest, Refuses) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "clock: invalid duration \"\""},
      {"-", "clock: invalid duration \"-\""},
      {"15", "clock: missing unit in duration \"15\""},
      {"1h5", "clock: missing unit in duration \"1h5\""},
      {"3d", "clock: unknown unit \"d\" in duration \"3d\""},
      {"1 h", "clock: unknown unit \" h\" in duration \"1 h\""},
      {".s", "clock: invalid duration \".s\""},
      {"s", "clock: invalid duration \"s\""},
      {"--1s", "clock: invalid duration \"--1s\""},
      {"9223372036854775808ns", "clock: invalid duration \"9223372036854775808ns\""},
      {"2562048h", "clock: invalid duration \"2562048h\""},
      {"1\tx", "clock: unknown unit \"\\x09x\" in duration \"1\\x09x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace kalvento::clock
