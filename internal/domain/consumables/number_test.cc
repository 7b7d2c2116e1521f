/*
 * Checks with tables of cases how raw JSON values are read as numbers and how amounts are rounded
 * to cents. Each case is traced by its name or input, so a failure shows which row broke. The
 * expected values are compared exactly, without a tolerance.
 */
#include "internal/domain/consumables/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace kalvento::domain::consumables {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ParseNumberTest, ReadsWhatTheClientSent) {
  struct Case {
    const char* name;
    const char* raw;
    std::optional<double> want;
  };
  // An empty want means that the value is no number, which differs from 0. Texts too long for a
  // double split by size: "1e309" has decimal exponent 309 and is refused, while "-1e-400" has
  // -400 and reads as zero. A quoted text of blanks gives 0, but a quoted text with nothing in it
  // gives no number, because emptiness is tested before trimming.
  const Case cases[] = {
      // Absent and null.
      {"absent", "", std::nullopt},
      {"blank raw", " \t\n", std::nullopt},
      {"null", "null", std::nullopt},
      {"null padded", " null ", std::nullopt},
      // JSON numbers.
      {"number", "0.125", 0.125},
      {"negative number", "-1", -1},
      {"number padded", " 2 ", 2},
      {"exponent", "1e3", 1000},
      {"too large for a double", "1e400", std::nullopt},
      {"below the smallest double", "1e-400", 0},
      {"not JSON: leading zero", "01", std::nullopt},
      {"not JSON: two values", "1 2", std::nullopt},
      {"true", "true", std::nullopt},
      {"object", "{}", std::nullopt},
      {"array", "[1]", std::nullopt},
      // Texts.
      {"decimal text", R"("4.555")", 4.555},
      {"comma", R"("4,5")", std::nullopt},
      {"empty text", R"("")", std::nullopt},
      {"blank text is zero", R"("  ")", 0},
      {"text padded", R"(" 2.5 ")", 2.5},
      {"escaped text", R"("\u0032.5")", 2.5},
      {"plus sign", R"("+1.5")", 1.5},
      {"two signs", R"("+-1")", std::nullopt},
      {"leading point", R"(".5")", 0.5},
      {"trailing point", R"("1.")", 1},
      {"exponent text", R"("2E-2")", 0.02},
      {"word", R"("abc")", std::nullopt},
      {"infinity", R"("Infinity")", kInf},
      {"plus infinity", R"(" +Infinity ")", kInf},
      {"minus infinity", R"("-Infinity")", -kInf},
      {"other spellings of infinity", R"("inf")", std::nullopt},
      {"lower-case infinity", R"("infinity")", std::nullopt},
      {"NaN", R"("NaN")", std::nullopt},
      {"overflowing text", R"("1e309")", std::nullopt},
      {"underflowing text", R"("-1e-400")", 0},
      {"hexadecimal", R"("0x10")", std::nullopt},
      {"hexadecimal float", R"("1p3")", std::nullopt},
      {"digit separator", R"("1_000")", std::nullopt},
      {"trailing garbage", R"("1.5 kg")", std::nullopt},
      {"unterminated text", R"("1.5)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> got = ParseNumber(c.raw);
    // Presence is compared first, so that both optionals hold a value when they are dereferenced
    // below; the streamed value shows what was read by mistake.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? *got : 0);
    if (got) {
      // Negative zero equals 0 here, so the sign of an underflow needs the separate check after
      // the loop.
      EXPECT_EQ(*got, *c.want);
    }
  }
  // An underflow keeps its sign.
  EXPECT_TRUE(std::signbit(ParseNumber(R"("-1e-400")").value()));
}

TEST(RoundCentsTest, HalvesGoUpwards) {
  struct Case {
    double in;
    double want;
  };
  // For -0.125 the steps are -12.5 + 0.5 = -12, giving -0.12; for -0.126 they are -12.6 + 0.5 =
  // -12.1, whose floor is -13. The double for 1.005 lies just below the half, so it goes down to
  // 1.0. Scaling 1e307 by 100 overflows, and the input comes back unchanged.
  const Case cases[] = {
      {4.555, 4.56},   {0.125, 0.13}, {1.005, 1.0},       {-0.125, -0.12},
      {-0.126, -0.13}, {2.675, 2.68}, {1e307, 1e307},     {kInf, kInf},
      {-kInf, -kInf},  {0, 0},        {1.05 + 0.2, 1.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Exact equality also works for the infinities, where a difference would be NaN.
    EXPECT_EQ(RoundCents(c.in), c.want);
  }
}

}  // namespace
}  // namespace kalvento::domain::consumables
