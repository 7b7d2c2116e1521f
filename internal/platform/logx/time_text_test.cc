#include "internal/platform/logx/time_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace kalvento::logx
