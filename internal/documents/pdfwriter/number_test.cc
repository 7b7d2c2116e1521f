#include "internal/documents/pdfwriter/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kalvento::documents::pdfwriter {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CoordTest, WritesTheShortestPlainDecimal) {
  EXPECT_EQ(Coord(595), "595");
  EXPECT_EQ(Coord(0.7), "0.7");
  EXPECT_EQ(Coord(1e-7), "0.0000001");
  EXPECT_EQ(Coord(1e21), "1000000000000000000000");
  EXPECT_EQ(Coord(-3.5), "-3.5");
  EXPECT_EQ(Coord(kNaN), "NaN");
  EXPECT_EQ(Coord(kInf), "+Inf");
  EXPECT_EQ(Coord(-kInf), "-Inf");
}

TEST(FixedTest, RoundsTheExactValueHalfUp) {
  struct Case {
    int d;
    double x;
    const char* want;
  };
  const Case cases[] = {
      {2, 1.005, "1.00"},  // stored just below 1.005
      {2, 0.125, "0.13"},  // an exact half rounds up, not to even
      {2, 2.675, "2.67"},      {2, 1234.5, "1234.50"},
      {2, -0.001, "-0.00"},    {2, -0.0, "0.00"},
      {0, 2.5, "3"},           {0, 0.5, "1"},
      {-3, 9.5, "10"},         {1, -0.25, "-0.3"},
      {3, 0.0625, "0.063"},    {2, 99.995, "100.00"},  // 99.995 is stored above the half
      {1, 0.95, "0.9"},                                // 0.95 is stored below the half
      {2, 1e21, "1e+21"},      {2, -2.5e22, "-2.5e+22"},
      {2, kNaN, "NaN"},        {2, kInf, "Infinity"},
      {2, -kInf, "-Infinity"}, {2, 5e-324, "0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Fixed(c.d, c.x), c.want);
  }
  EXPECT_EQ(FixedPlain(2, 1e21), "1000000000000000000000.00");
  EXPECT_EQ(FixedPlain(2, 0.125), "0.13");
}

TEST(FormatNumberTest, GermanTwoPlaceDecimal) {
  struct Case {
    const char* name;
    std::optional<double> value;
    const char* want;
  };
  const Case cases[] = {
      {"plain", 3.456, "3,46"},
      {"negative", -5.0, "-5,00"},
      {"small negative", -0.001, "-0,00"},
      {"large", 1234.0, "1234,00"},
      {"NaN", kNaN, "\u2013"},
      {"absent", std::nullopt, "\u2013"},
      {"infinity", kInf, "Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatNumber(c.value), c.want);
  }
}

}  // namespace
}  // namespace kalvento::documents::pdfwriter
