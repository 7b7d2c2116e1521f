/*
 * Checks the value types of the weighing domain at their edges: conversion of a reading to whole
 * milligrams, printed and parsed forms, the validity of a measurement, tolerance bands, the
 * comparison of a measurement with a target, and the parsing of order numbers and operators. The
 * larger tests run a table of named cases, and SCOPED_TRACE puts the case name into a failure.
 * Where a table has a code column, an empty text means that the call must succeed, and another
 * text is the exact code expected. The tests share no state and can run in any order.
 */
#include "internal/domain/weighing/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/domain/weighing/error.h"

namespace kalvento::domain::weighing {
namespace {

// The sign is judged on the reading itself, not on the rounded mass: -0.4 mg is refused as below
// tare although its deviation rounds to 0, while -0.0 passes as 0. Halves round away from zero, so
// 0.0005 g gives 1 mg and -0.0005 g a deviation of -1 mg. The limit of 10 kg is inclusive, and
// half a milligram above it is already refused.
TEST(ValuesTest, MassIn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Unit unit;
    double value;
    std::int64_t want_mg;
    std::string code;
    // The signed shortfall in milligrams that the error must carry; it stays 0 for refusals that
    // have nothing to do with the tare.
    std::int64_t deviation = 0;
  };
  const Case cases[] = {
      {"half a milligram rounds up", Unit::kGram, 0.0005, 1, ""},
      {"just under half rounds down", Unit::kGram, 0.00049, 0, ""},
      {"ten kilograms", Unit::kKilogram, 10, 10'000'000, ""},
      {"milligrams", Unit::kMilligram, 250.4, 250, ""},
      {"negative zero", Unit::kGram, -0.0, 0, ""},
      {"above ten kilograms", Unit::kKilogram, 10.0000005, 0, "weighing.weight_invalid"},
      {"small negative", Unit::kMilligram, -0.4, 0, "weighing.below_tare", 0},
      {"negative half rounds away", Unit::kGram, -0.0005, 0, "weighing.below_tare", -1},
      {"negative grams", Unit::kGram, -0.6, 0, "weighing.below_tare", -600},
      {"unit without factor", static_cast<Unit>(3), 1, 0, "weighing.weight_invalid"},
      {"not a number", Unit::kGram, nan, 0, "weighing.weight_invalid"},
      {"infinite", Unit::kGram, inf, 0, "weighing.weight_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mass = MassIn(c.unit, c.value);
    if (c.code.empty()) {
      // ASSERT leaves the whole test, not just this case, so mass is not dereferenced after a
      // failure.
      ASSERT_TRUE(mass) << mass.error().Message();
      EXPECT_EQ(mass->Milligrams(), c.want_mg);
      continue;
    }
    ASSERT_FALSE(mass);
    EXPECT_EQ(CodeOf(mass.error()), c.code);
    EXPECT_EQ(FaultOf(mass.error())->fault().deviation.Milligrams(), c.deviation);
    EXPECT_TRUE(apperr::HasCode(mass.error(), apperr::ParseCode(c.code).value()));
  }
  // The text gives the shortfall without its sign: a deviation of -600 mg reads as 0.600 g below
  // the tare.
  EXPECT_EQ(MassIn(Unit::kGram, -0.6).error().Message(),
            "weighing: the pan is 0.600 g below its tare");
}

// Mass shows a sign only when it is negative, while Deviation also marks a positive value with a
// plus; zero has no sign in either.
TEST(ValuesTest, PrintedForms) {
  EXPECT_EQ(Mass(1500).String(), "1.500 g");
  EXPECT_EQ(Mass(-250).String(), "-0.250 g");
  EXPECT_EQ(Mass(0).String(), "0.000 g");
  EXPECT_EQ(Deviation(0).String(), "0.000 g");
  EXPECT_EQ(Deviation(1500).String(), "+1.500 g");
  EXPECT_EQ(Deviation(-1).String(), "-0.001 g");
  // Values outside the enums still print a fixed word. MassIn is stricter and refuses a unit that
  // it has no factor for.
  EXPECT_EQ(String(static_cast<Unit>(9)), "g");
  EXPECT_EQ(String(static_cast<Source>(9)), "unset");
  EXPECT_EQ(String(static_cast<ToleranceStatus>(9)), "not-evaluated");
  EXPECT_EQ(String(Kind::kFlower), "Blüte");
  // Surrounding blanks and the plural are accepted, and an unknown word gives kUnknown rather than
  // an error. ParseUnit and ParseRoom below fail instead.
  EXPECT_EQ(ParseKind(" Blüten "), Kind::kFlower);
  EXPECT_EQ(ParseKind("Harz"), Kind::kUnknown);
  EXPECT_EQ(CodeOf(ParseUnit("lb").error()), "weighing.unit_unknown");
  EXPECT_EQ(ParseUnit("lb").error().Message(),
            "weighing: scale reported the unit \"lb\", which this server does not read");
  EXPECT_EQ(CodeOf(ParseRoom("unknown").error()), "validation.malformed");
  EXPECT_EQ(ParseRoom("filling").value(), Room::kFilling);
  EXPECT_EQ((Customer{" Anna", "Apo "}).FullName(), "Anna Apo");
}

// A scale reading of 10'000'000 mg passes and one of 10'000'001 mg does not. Only a reading known
// to be unstable is refused for its stability; kUnknown passes, although Stable() is false for it.
TEST(ValuesTest, Validate) {
  struct Case {
    const char* name;
    Measurement m;
    std::string code;
    // Whether the fault must carry the refused mass. Where this is false the fault must hold a
    // zero Mass, even for the simulated 5 mg.
    bool measured_set = false;
  };
  const Case cases[] = {
      {"scale of unknown stability", Measurement::Scale(Mass(5), Stability::kUnknown), ""},
      {"scale stable at ten kilograms", Measurement::Scale(Mass(10'000'000), Stability::kStable),
       ""},
      {"unstable whatever its mass", Measurement::Scale(Mass(5), Stability::kUnstable),
       "weighing.not_stable", true},
      {"scale above ten kilograms", Measurement::Scale(Mass(10'000'001), Stability::kStable),
       "weighing.weight_invalid", true},
      {"manual negative", Measurement::Manual(Mass(-1)), "weighing.weight_invalid", true},
      {"not weighed", Measurement::NotWeighed(), ""},
      {"simulated", Measurement::Simulated(Mass(5)), "weighing.weight_invalid"},
      {"unset", Measurement(), "weighing.weight_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = c.m.Validate();
    if (c.code.empty()) {
      EXPECT_TRUE(valid) << valid.error().Message();
      continue;
    }
    ASSERT_FALSE(valid);
    EXPECT_EQ(CodeOf(valid.error()), c.code);
    EXPECT_EQ(FaultOf(valid.error())->fault().measured, c.measured_set ? c.m.Mass() : Mass());
  }
  EXPECT_EQ(Measurement::Manual(Mass(5)).Stability(), Stability::kUnknown);
  EXPECT_FALSE(Measurement::Scale(Mass(5), Stability::kUnknown).Stable());
}

// A percentage is first rounded to hundredths of a percent, then applied to the size of the
// target: 0.125 % becomes 0.13 %, which is 13 mg of 10 g. The band is rounded too, so 1 % of 1050
// mg, 10.5 mg, gives 11, and a negative target still has a positive band. An absolute tolerance
// ignores the target: 5 g stays 5000 mg even for a target of 1 mg.
TEST(ValuesTest, Tolerances) {
  struct Case {
    const char* name;
    // Parsed while the table is being built, so a refused value shows up only at the ASSERT in the
    // loop.
    errs::Result<Tolerance> tolerance;
    std::int64_t target;
    std::int64_t band;
    std::string text;
  };
  const Case cases[] = {
      {"1 % of 10 g", ParseTolerancePercent(1), 10'000, 100, "1 %"},
      {"1 % rounds half up", ParseTolerancePercent(1), 1050, 11, "1 %"},
      {"1 % of a negative target", ParseTolerancePercent(1), -1000, 10, "1 %"},
      {"1.5 %", ParseTolerancePercent(1.5), 1000, 15, "1.5 %"},
      {"0.125 % rounds away", ParseTolerancePercent(0.125), 10'000, 13, "0.13 %"},
      {"lower percent bound", ParseTolerancePercent(0.1), 10'000, 10, "0.1 %"},
      {"upper percent bound", ParseTolerancePercent(10), 1000, 100, "10 %"},
      {"absolute", ParseTolerance(0.5), 10'000, 500, "0.500 g"},
      {"lower gram bound", ParseTolerance(0.001), 10'000, 1, "0.001 g"},
      {"upper gram bound", ParseTolerance(5), 1, 5000, "5.000 g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.tolerance) << c.tolerance.error().Message();
    EXPECT_EQ(c.tolerance->Band(Mass(c.target)).Milligrams(), c.band);
    EXPECT_EQ(c.tolerance->String(), c.text);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN belongs here because every ordered comparison with it is false; a check written as "below
  // the minimum or above the maximum" would let it through.
  for (double refused : {0.09, 10.01, nan}) {
    EXPECT_EQ(CodeOf(ParseTolerancePercent(refused).error()), "validation.malformed") << refused;
  }
  for (double refused : {0.0009, 5.001, nan}) {
    EXPECT_EQ(CodeOf(ParseTolerance(refused).error()), "validation.malformed") << refused;
  }
  EXPECT_EQ(DefaultPercentTolerance().Permyriad(), 100);
  // The second half of the pair tells whether the tolerance is a percentage at all; for the
  // absolute 1 g below it is false and the number is 0.
  EXPECT_EQ(DefaultPercentTolerance().Percent(), std::make_pair(1.0, true));
  EXPECT_EQ(ParseTolerance(1)->Percent(), std::make_pair(0.0, false));

  struct Legacy {
    double grams;
    double percent;
  };
  // Grams are read as a share of 10 g, so 0.05 g becomes 0.5 %. The result is held between 0.1 and
  // 10: 2 g would be 20 % and gives 10, and 0.001 g would be 0.01 % and gives 0.1. Zero, negative
  // and NaN input falls back to 1 %, and 0.333 % is rounded to 0.33 %.
  for (const Legacy& l : {Legacy{0.1, 1}, Legacy{0.05, 0.5}, Legacy{2, 10}, Legacy{0.001, 0.1},
                          Legacy{0, 1}, Legacy{-3, 1}, Legacy{nan, 1}, Legacy{0.0333, 0.33}}) {
    EXPECT_DOUBLE_EQ(PercentFromLegacyGrams(l.grams), l.percent) << l.grams;
  }
}

// With 1 % of 10 g the band is 100 mg, and its edge still counts as within: 10'100 mg passes and
// 10'101 mg is exceeded. A status other than these two comes with a deviation of 0.
TEST(ValuesTest, Compare) {
  const Tolerance one = DefaultPercentTolerance();
  const std::vector<Item> ten_grams = {Item{.target = Mass(4000), .target_stated = true},
                                       Item{.target = Mass(6000), .target_stated = true}};
  const Target complete = TargetOf(ten_grams).value();
  ASSERT_TRUE(complete.Complete());
  EXPECT_EQ(complete.Total(), Mass(10'000));
  EXPECT_EQ(complete.Lines(), 2);

  struct Case {
    const char* name;
    Target target;
    Measurement m;
    ToleranceStatus status;
    std::int64_t deviation;
  };
  const Case cases[] = {
      {"deviation equal to the band", complete,
       Measurement::Scale(Mass(10'100), Stability::kStable), ToleranceStatus::kWithin, 100},
      {"one milligram beyond", complete, Measurement::Scale(Mass(10'101), Stability::kStable),
       ToleranceStatus::kExceeded, 101},
      {"manual zero compares normally", complete, Measurement::Manual(Mass(0)),
       ToleranceStatus::kExceeded, -10'000},
      {"not weighed against a complete target", complete, Measurement::NotWeighed(),
       ToleranceStatus::kNotApplicable, 0},
      {"incomplete target", TargetOf({Item{.target = Mass(5), .target_stated = false}}).value(),
       Measurement::Manual(Mass(7)), ToleranceStatus::kTargetUnknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cmp = Compare(c.target, c.m, one);
    ASSERT_TRUE(cmp) << cmp.error().Message();
    EXPECT_EQ(cmp->status, c.status);
    EXPECT_EQ(cmp->deviation.Milligrams(), c.deviation);
    EXPECT_EQ(cmp->tolerance, one);
  }
  // Index 4 is the row with the incomplete target; a row inserted before it would shift the index.
  // The measured mass is still reported, but the unstated 5 mg does not appear as a target.
  auto target_unknown = Compare(cases[4].target, Measurement::Manual(Mass(7)), one);
  EXPECT_EQ(target_unknown->measured, Mass(7));
  EXPECT_EQ(target_unknown->target, Mass(0));
  EXPECT_EQ(CodeOf(Compare(complete, Measurement::Simulated(Mass(1)), one).error()),
            "weighing.weight_invalid");
  // A default-constructed Tolerance is not a usable one, so Compare fails instead of taking it as
  // a band of zero.
  EXPECT_EQ(CodeOf(Compare(complete, Measurement::Manual(Mass(1)), Tolerance()).error()),
            "validation.malformed");

  // Targets: no items, a negative target and a total above 10 kg are
  // incomplete.
  EXPECT_FALSE(TargetOf({})->Complete());
  EXPECT_FALSE(TargetOf({Item{.target = Mass(-1), .target_stated = true}})->Complete());
  // Each line is below 10 kg by itself; only the sum, 10'000'001 mg, is too large.
  EXPECT_FALSE(TargetOf({Item{.target = Mass(6'000'000), .target_stated = true},
                         Item{.target = Mass(4'000'001), .target_stated = true}})
                   ->Complete());
}

// A sum that does not fit into 64 bits is an error of TargetOf itself, whereas a sum that fits but
// is too heavy still gives a Target that is not complete.
TEST(ValuesTest, TargetsBeyondTheRangeMakeTheOrderInvalid) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const Item huge{.target = Mass(kMax), .target_stated = true};
  const Item two{.target = Mass(2), .target_stated = true};
  // Two maximal lines and 2 mg would wrap around to exactly 0.
  auto wrapped = TargetOf({huge, huge, two});
  ASSERT_FALSE(wrapped) << "total " << wrapped->Total().Milligrams() << " complete "
                        << wrapped->Complete();
  EXPECT_EQ(CodeOf(wrapped.error()), "validation.malformed");
  EXPECT_FALSE(TargetOf({huge, two}));
  // The largest total that fits is only incomplete.
  auto largest = TargetOf({Item{.target = Mass(kMax - 2), .target_stated = true}, two});
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->Total(), Mass(kMax));
  EXPECT_FALSE(largest->Complete());
}

// Each text goes through both parsers, whose rules differ: an order number has at most 128
// characters and no inner blank, an operator at most 80 characters and may contain blanks.
TEST(ValuesTest, OrderNumbersAndOperators) {
  struct Case {
    const char* name;
    std::string text;
    bool order_ok;
    std::string operator_code;  // empty: accepted
  };
  const std::string long128(128, 'a');
  const std::string long81(81, 'b');
  std::string umlauts80;
  // Each umlaut takes two bytes in UTF-8, so this text has 160 bytes. Both parsers accept it,
  // which shows that they count characters and not bytes.
  for (int i = 0; i < 80; ++i) umlauts80 += "ä";
  // The literals with a B after a hex escape are split in two, because B is itself a hex digit and
  // would be read as part of the escape.
  const Case cases[] = {
      {"plain", " AB-12345 ", true, ""},
      {"inner blank", "AB 1", false, ""},
      {"128 characters", long128, true, "validation.malformed"},
      {"129 characters", long128 + "x", false, "validation.malformed"},
      {"80 umlauts are 80 characters", umlauts80, true, ""},
      {"81 characters", long81, true, "validation.malformed"},
      {"empty after trimming", " \t ", false, "weighing.operator_missing"},
      {"tab inside", "A\tB", false, "validation.malformed"},
      {"DEL", "A\x7f", false, "validation.malformed"},
      {"C1 control",
       "A\xc2\x85"
       "B",
       false, "validation.malformed"},
      {"line separator",
       "A\xe2\x80\xa8"
       "B",
       false, "validation.malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = ParseOrderNumber(c.text);
    EXPECT_EQ(order.has_value(), c.order_ok);
    if (!order) {
      // An order number has one code for all refusals, while an operator that is empty after
      // trimming has a code of its own.
      EXPECT_EQ(CodeOf(order.error()), "validation.malformed");
    }
    auto op = ParseOperator(c.text);
    if (c.operator_code.empty()) {
      EXPECT_TRUE(op) << op.error().Message();
    } else {
      ASSERT_FALSE(op);
      EXPECT_EQ(CodeOf(op.error()), c.operator_code);
    }
  }
  EXPECT_EQ(ParseOrderNumber(" AB-1 ")->String(), "AB-1");
  EXPECT_EQ(ParseOperator(" Anna Apo ")->String(), "Anna Apo");
}

}  // namespace
}  // namespace kalvento::domain::weighing
