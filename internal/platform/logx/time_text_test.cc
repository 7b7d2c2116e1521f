#include "internal/platform/logx/time_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "internal/platform/format/format.h"

namespace kalvento::logx {
namespace {

using namespace std::chrono_literals;

// Each form against the clock's own, in an order that reuses the kept
// second, leaves it for the next or the previous one and meets the zero
// instant (whose second is that of 1970 but whose text is year 1).
TEST(TimeTextTest, FormsMatchTheClocksWhetherTheSecondIsKeptOrNot) {
  const clock::Instant at = std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + 9h + 15min;
  const clock::Instant cases[] = {
      at,
      at + 123456789ns,
      at + 500ms,
      at + 999999999ns,
      at + 1s,
      at - 1ns,
      at + 20us,
      clock::kZeroInstant,
      clock::Instant(500ms),
      clock::kZeroInstant,
      clock::Instant(1ns),
      clock::Instant(-1ns),
      clock::Instant(-1500ms),
      // The ends of the range.
      clock::Instant::min(),
      clock::Instant::max(),
      at + 7ns,
  };
  for (const clock::Instant t : cases) {
    SCOPED_TRACE(clock::FormatRFC3339Nano(t));
    std::string millis = "x";
    AppendMillis(millis, t);
    EXPECT_EQ(millis, "x" + clock::FormatMillis(t));
    std::string nano;
    AppendRFC3339Nano(nano, t);
    EXPECT_EQ(nano, clock::FormatRFC3339Nano(t));
  }
  // Another thread keeps a second of its own.
  std::string other;
  std::jthread([&] { AppendMillis(other, at + 2s); }).join();
  EXPECT_EQ(other, clock::FormatMillis(at + 2s));
  std::string same;
  AppendMillis(same, at + 7ns);
  EXPECT_EQ(same, clock::FormatMillis(at + 7ns));
}

// The duration's text against format's, at each unit's edges, across the
// digits a fraction can drop and at the ends of the range.
TEST(TimeTextTest, DurationMatchesTheFormatsText) {
  std::vector<std::int64_t> cases = {0, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::min() + 1};
  for (const std::int64_t edge :
       {1LL, 999LL, 1'000LL, 1'001LL, 1'500LL, 999'999LL, 1'000'000LL, 1'100'000LL, 23'456'789LL,
        999'999'999LL, 1'000'000'000LL, 1'000'000'001LL, 59'999'999'999LL, 60'000'000'000LL,
        61'500'000'000LL, 3'599'999'999'999LL, 3'600'000'000'000LL, 7'384'005'000'000LL}) {
    cases.push_back(edge);
    cases.push_back(-edge);
  }
  // Every count of trailing zeros in every unit.
  for (std::int64_t v = 7; v < 100'000'000'000'000LL; v = v * 10 + 3) {
    cases.push_back(v);
    cases.push_back(v * 10);
  }
  for (const std::int64_t n : cases) {
    const std::chrono::nanoseconds d(n);
    SCOPED_TRACE(n);
    std::string text = "x";
    AppendDuration(text, d);
    EXPECT_EQ(text, "x" + format::DurationString(d));
  }
}

}  // namespace
}  // namespace kalvento::logx
