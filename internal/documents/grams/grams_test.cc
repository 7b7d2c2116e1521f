#include "internal/documents/grams/grams.h"

#include <gtest/gtest.h>

#include <limits>

namespace kalvento::documents::grams {
namespace {

TEST(FormatTest, RoundsTheExactMilligramsHalfAwayFromZero) {
  struct Case {
    std::int64_t mg;
    const char* want;
  };
  const Case cases[] = {
      {10'000, "10,00"},    {1'005, "1,01"},
      {1'004, "1,00"},      {4'980, "4,98"},
      {0, "0,00"},          {-1, "-0,00"},
      {-250, "-0,25"},      {-1'005, "-1,01"},
      {999'995, "1000,00"}, {std::numeric_limits<std::int64_t>::min(), "-9223372036854775,81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mg);
    EXPECT_EQ(Format(Mass(c.mg)), c.want);
  }
  EXPECT_EQ(Format(std::optional<Mass>()), "\u2013");
  EXPECT_EQ(Format(std::optional<Mass>(Mass(2'250))), "2,25");
}

}  // namespace
}  // namespace kalvento::documents::grams
