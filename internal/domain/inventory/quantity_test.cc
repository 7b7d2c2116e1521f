#include "internal/domain/inventory/quantity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kalvento::domain::inventory {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Quantity, GramsFromFloat) {
  struct Case {
    const char* name;
    double in;
    std::int64_t mg;
    bool ok;
  } cases[] = {
      {"quarter", 2.25, 2250, true},
      {"half milligram upwards", 0.0005, 1, true},
      {"negative half upwards", -0.0025, -2, true},
      {"upper bound", 10'000'000, 10'000'000'000, true},
      {"beyond upper bound", 10'000'001, 0, false},
      {"lower bound", -10'000'000, -10'000'000'000, true},
      {"beyond lower bound", -10'000'001, 0, false},
      {"nan", kNaN, 0, false},
      {"inf", kInf, 0, false},
      {"-inf", -kInf, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GramsConversion got = GramsFromFloat(c.in);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.grams.value(), c.mg);
  }
}

TEST(Quantity, PricePerGramFromFloat) {
  struct Case {
    const char* name;
    double in;
    std::int64_t cents;
    bool ok;
  } cases[] = {
      {"ordinary", 10.5, 1050, true},
      {"upper bound", 100'000, 10'000'000, true},
      {"a cent beyond", 100'000.01, 0, false},
      {"negative bound", -100'000, -10'000'000, true},
      {"nan", kNaN, 0, false},
      {"inf", kInf, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PriceConversion got = PricePerGramFromFloat(c.in);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.price.value(), c.cents);
  }
}

TEST(Quantity, ValueRoundsHalvesUpwards) {
  struct Case {
    const char* name;
    std::int64_t price;
    std::int64_t mg;
    std::int64_t cents;
  } cases[] = {
      {"one and a half grams", 1050, 1500, 1575},
      {"below half a cent", 499, 1, 0},
      {"half a cent", 500, 1, 1},
      {"negative half a cent goes to zero", -500, 1, 0},
      {"negative above half", -501, 1, -1},
      {"negative quantity", 1234, -2500, -3085},
      {"bounds fit", kMaxCentsPerGram, kMaxMilligrams, 100'000'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PricePerGram(c.price).Value(Grams(c.mg)).value(), c.cents);
  }
}

TEST(Quantity, RoundJSAndText) {
  EXPECT_EQ(RoundJS(0, -2.5), -2);
  EXPECT_EQ(RoundJS(0, 2.5), 3);
  EXPECT_EQ(RoundJS(2, 66.666666), 66.67);
  EXPECT_TRUE(std::isnan(RoundJS(2, kNaN)));
  EXPECT_EQ(RoundJS(2, kInf), kInf);

  struct Case {
    std::int64_t v;
    int d;
    const char* text;
  } cases[] = {
      {1500, 3, "1.5"},
      {2000, 3, "2"},
      {1005, 3, "1.005"},
      {-250, 3, "-0.25"},
      {0, 3, "0"},
      {1000, 2, "10"},
      {-5, 2, "-0.05"},
      {-3000, 3, "-3"},
      {std::numeric_limits<std::int64_t>::min(), 3, "-9223372036854775.808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecimalString(c.v, c.d), c.text);
  }
  EXPECT_EQ(Grams(-250).String(), "-0.25");
  EXPECT_EQ(Cents(1000).String(), "10");
  EXPECT_EQ(Grams(1500).Float64(), 1.5);
}

TEST(Quantity, MarginOf) {
  struct Case {
    const char* name;
    std::int64_t vk, ek;
    bool ok;
    std::int64_t absolute;
    double percent;
  } cases[] = {
      {"forty percent", 1000, 600, true, 400, 40},       {"two thirds", 3, 1, true, 2, 66.67},
      {"no purchase price", 1000, 0, false, 0, 0},       {"no sale price", 0, 10, false, 0, 0},
      {"purchase above sale", 100, 150, true, -50, -50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MarginResult got = MarginOf(PricePerGram(c.vk), PricePerGram(c.ek));
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.margin.absolute.value(), c.absolute);
    EXPECT_DOUBLE_EQ(got.margin.percent, c.percent);
  }
}

}  // namespace
}  // namespace kalvento::domain::inventory
