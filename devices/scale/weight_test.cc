#include "devices/scale/weight.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "devices/scale/errors.h"

namespace kalvento::devices::scale {
namespace {

Weight W(std::string_view text) {
  auto w = ParseWeightText(text);
  if (!w) ADD_FAILURE() << text << ": " << w.error().Message();
  return w.value_or(Weight());
}

TEST(ParseWeight, ReadsExactDigits) {
  struct Case {
    std::string_view text;
    Unit unit;
    std::int64_t mantissa;
    int decimals;
  } cases[] = {
      {"12.5", Unit::kGram, 125, 1},
      {"-0.005", Unit::kKilogram, -5, 3},
      {"+7", Unit::kGram, 7, 0},
      {".5", Unit::kGram, 5, 1},
      {"0.500", Unit::kGram, 500, 3},
      {"  42 ", Unit::kMilligram, 42, 0},
      {"999999999999999999", Unit::kGram, 999999999999999999, 0},
      {"0.5", Unit::kGram, 5, 1},
      {"000000000000000001", Unit::kGram, 1, 0},
      {"0.80549999999999099", Unit::kGram, 80549999999999099, 17},
      {"000.5", Unit::kGram, 5, 1},
  };
  for (const Case& c : cases) {
    auto w = ParseWeight(c.text, c.unit);
    ASSERT_TRUE(w.has_value()) << c.text << ": " << w.error().Message();
    EXPECT_EQ(w->Mantissa(), c.mantissa) << c.text;
    EXPECT_EQ(w->Decimals(), c.decimals) << c.text;
    EXPECT_EQ(w->unit(), c.unit) << c.text;
  }
}

TEST(ParseWeight, RefusesWithExactMessages) {
  struct Case {
    std::string_view text;
    Unit unit;
    const errs::Error* kind;
    std::string_view message;
  } cases[] = {
      {"1", Unit::kNone, &kErrUnknownUnit, "scale: unknown unit: unknown"},
      {"1", static_cast<Unit>(7), &kErrUnknownUnit, "scale: unknown unit: unknown"},
      {"", Unit::kGram, &kErrMalformedLine, "scale: malformed line: empty number"},
      {"   ", Unit::kGram, &kErrMalformedLine, "scale: malformed line: empty number"},
      {"+", Unit::kGram, &kErrMalformedLine, R"(scale: malformed line: "+" has no digits)"},
      {".", Unit::kGram, &kErrMalformedLine, R"(scale: malformed line: "." has no digits)"},
      {"12.", Unit::kGram, &kErrMalformedLine,
       R"(scale: malformed line: "12." ends in a decimal point)"},
      {"1.2.3", Unit::kGram, &kErrMalformedLine,
       R"(scale: malformed line: "1.2.3" has two decimal points)"},
      {"1 2", Unit::kGram, &kErrMalformedLine,
       R"(scale: malformed line: "1 2" is not a decimal number)"},
      {"- 1", Unit::kGram, &kErrMalformedLine,
       R"(scale: malformed line: "- 1" is not a decimal number)"},
      {"1e3", Unit::kGram, &kErrMalformedLine,
       R"(scale: malformed line: "1e3" is not a decimal number)"},
      {"1234567890.123456789", Unit::kGram, &kErrOutOfRange,
       R"(scale: value out of range: "1234567890.123456789" has more than 18 digits)"},
      // Leading zeros are digits too.
      {"0000000000000000001", Unit::kGram, &kErrOutOfRange,
       R"(scale: value out of range: "0000000000000000001" has more than 18 digits)"},
      {"0.805499999999990994", Unit::kGram, &kErrOutOfRange,
       R"(scale: value out of range: "0.805499999999990994" has more than 18 digits)"},
      // Without a whole part the number prints as "0.805499999999990994",
      // which would not read again.
      {".805499999999990994", Unit::kGram, &kErrOutOfRange,
       R"(scale: value out of range: ".805499999999990994" has more than 18 digits)"},
  };
  for (const Case& c : cases) {
    auto w = ParseWeight(c.text, c.unit);
    ASSERT_FALSE(w.has_value()) << c.text;
    EXPECT_TRUE(errs::Is(w.error(), *c.kind)) << c.text;
    EXPECT_EQ(w.error().Message(), c.message);
  }
}

TEST(ParseUnit, AcceptsMetricAndNamesForeignUnits) {
  for (auto [token, unit] : {std::pair{"mg", Unit::kMilligram}, std::pair{"G", Unit::kGram},
                             std::pair{" kg ", Unit::kKilogram}}) {
    auto u = ParseUnit(token);
    ASSERT_TRUE(u.has_value()) << token;
    EXPECT_EQ(*u, unit);
  }
  struct Case {
    std::string_view token;
    const errs::Error* kind;
    std::string_view message;
  } cases[] = {
      {"lb", &kErrUnsupportedUnit,
       R"(scale: unsupported unit: balance is set to pounds ("lb"); switch it to grams)"},
      {"LB ", &kErrUnsupportedUnit,
       R"(scale: unsupported unit: balance is set to pounds ("LB"); switch it to grams)"},
      {"tlh", &kErrUnsupportedUnit,
       R"(scale: unsupported unit: balance is set to taels (Hong Kong) ("tlh"); switch it to grams)"},
      {"pcs", &kErrUnknownUnit, R"(scale: unknown unit: "pcs")"},
      {"", &kErrUnknownUnit, "scale: unknown unit: the balance printed no unit"},
      {"  ", &kErrUnknownUnit, "scale: unknown unit: the balance printed no unit"},
  };
  for (const Case& c : cases) {
    auto u = ParseUnit(c.token);
    ASSERT_FALSE(u.has_value()) << c.token;
    EXPECT_TRUE(errs::Is(u.error(), *c.kind)) << c.token;
    EXPECT_EQ(u.error().Message(), c.message);
  }
  EXPECT_TRUE(IsMetricUnit(" KG"));
  EXPECT_FALSE(IsMetricUnit("!"));
}

TEST(ParseWeightText, NeedsANumberAndAUnit) {
  EXPECT_EQ(W("220.000 g").String(), "220.000 g");
  auto one = ParseWeightText("220.000");
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().Message(),
            R"(scale: malformed line: "220.000" is not a number followed by a unit)");
  auto three = ParseWeightText("1 g g");
  EXPECT_TRUE(!three && errs::Is(three.error(), kErrMalformedLine));
  auto foreign = ParseWeightText("1 lb");
  EXPECT_TRUE(!foreign && errs::Is(foreign.error(), kErrUnsupportedUnit));
}

TEST(Weight, StringAndText) {
  EXPECT_EQ(Weight().String(), "no weight");
  EXPECT_EQ(W("-0.005 kg").String(), "-0.005 kg");
  EXPECT_EQ(FormatDecimal(5, 3), "0.005");
  EXPECT_EQ(FormatDecimal(0, 3), "0.000");
  EXPECT_EQ(FormatDecimal(-1234, 2), "-12.34");
  EXPECT_EQ(FormatDecimal(INT64_MIN, 0), "-9223372036854775808");

  auto none = Weight().MarshalText();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(),
            "scale: unknown unit: refusing to serialise a weight without a unit");
  EXPECT_EQ(W("1.50 g").MarshalText().value_or(""), "1.50 g");
  // Seventeen decimals without a whole part print with a leading zero and
  // still read back.
  EXPECT_EQ(W(".80549999999999099 g").String(), "0.80549999999999099 g");
  EXPECT_EQ(W(W(".80549999999999099 g").String()).Mantissa(), 80549999999999099);

  Weight target = W("3 mg");
  EXPECT_FALSE(target.UnmarshalText("3 pounds").has_value());
  EXPECT_EQ(target.String(), "3 mg");
  ASSERT_TRUE(target.UnmarshalText("0.25 kg").has_value());
  EXPECT_EQ(target.String(), "0.25 kg");

  EXPECT_TRUE(Weight().IsZero());
  EXPECT_TRUE(W("0.000 g").IsZero());
  EXPECT_TRUE(W("-1 g").Negative());
  EXPECT_DOUBLE_EQ(W("12.5 g").Float64(), 12.5);
}

TEST(Weight, InMovesTheDecimalPoint) {
  struct Case {
    std::string_view from;
    Unit to;
    std::string_view want;
  } cases[] = {
      {"1.5 kg", Unit::kGram, "1500 g"},        {"1500 g", Unit::kKilogram, "1.500 kg"},
      {"1500 mg", Unit::kGram, "1.500 g"},      {"1.2345 kg", Unit::kGram, "1234.5 g"},
      {"2 kg", Unit::kMilligram, "2000000 mg"}, {"0.5 g", Unit::kGram, "0.5 g"},
  };
  for (const Case& c : cases) {
    auto w = W(c.from).In(c.to);
    ASSERT_TRUE(w.has_value()) << c.from;
    EXPECT_EQ(w->String(), c.want);
  }
  auto fine = W("0.0000000000000001 mg").In(Unit::kKilogram);
  ASSERT_FALSE(fine.has_value());
  EXPECT_EQ(fine.error().Message(),
            "scale: value out of range: 0.0000000000000001 mg in kg needs 22 decimals");
  auto big = W("9000000000000000 kg").In(Unit::kMilligram);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Message(),
            "scale: value out of range: 9000000000000000 kg does not fit in mg");
  EXPECT_EQ(Weight().In(Unit::kGram).error().Message(),
            "scale: unknown unit: no unit to convert from");
  EXPECT_EQ(W("1 g").In(Unit::kNone).error().Message(), "scale: unknown unit: unknown");
}

TEST(Weight, CompareAndAddAcrossUnits) {
  struct Case {
    std::string_view a, b;
    int cmp;
    std::string_view sum;
  } cases[] = {
      {"1.5 kg", "1500.0 g", 0, "3000.0 g"}, {"0.5 g", "25 mg", 1, "525 mg"},
      {"1.5 kg", "0.25 g", 1, "1500.25 g"},  {"-1 g", "0 g", -1, "-1 g"},
      {"1.50 g", "1.5 g", 0, "3.00 g"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(W(c.a).Compare(W(c.b)).value_or(99), c.cmp) << c.a << " vs " << c.b;
    EXPECT_EQ(W(c.b).Compare(W(c.a)).value_or(99), -c.cmp) << c.b << " vs " << c.a;
    auto sum = W(c.a).Add(W(c.b));
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(sum->String(), c.sum);
  }
  for (auto r : {Weight().Compare(W("1 g")), W("1 g").Compare(Weight())}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "scale: unknown unit: weight without a unit");
  }
  EXPECT_FALSE(Weight().Add(W("1 g")).has_value());
  auto wide = W("950000000000000000 g").Add(W("0.5 g"));
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().Message(),
            "scale: value out of range: cannot compare 950000000000000000 g and 0.5 g");
  const Weight near_max = Weight::FromParts(INT64_MAX - 1, 0, Unit::kGram);
  auto over = near_max.Add(W("2 g"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "scale: value out of range: 9223372036854775806 g + 2 g");
}

TEST(Reading, String) {
  Reading r;
  EXPECT_EQ(r.String(), "no reading");
  r.value = W("220.000 g");
  r.stability = Stability::kStable;
  r.quantity = Quantity::kNet;
  EXPECT_EQ(r.String(), "220.000 g stable net");
  r.condition = Condition::kOverload;
  EXPECT_EQ(r.String(), "overload");
  Reading unstable;
  unstable.stability = Stability::kUnstable;
  EXPECT_EQ(unstable.String(), "unstable");
  EXPECT_FALSE(unstable.HasValue());
}

}  // namespace
}  // namespace kalvento::devices::scale
