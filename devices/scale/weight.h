#pragma once

// Exact balance values: a weight is a signed integer mantissa with a count of
// decimals and a metric unit, so storing, converting, comparing and adding
// never round. A Reading is one parsed balance line.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::scale {

enum class Unit : int { kNone = 0, kMilligram = 1, kGram = 2, kKilogram = 3 };

// "mg", "g", "kg"; "unknown" for any other value.
std::string String(Unit unit);
bool Valid(Unit unit);

// Trims and lower-cases the token, then accepts mg, g and kg. A foreign unit
// (lb, oz, ...) fails with kErrUnsupportedUnit naming it, anything else with
// kErrUnknownUnit.
errs::Result<Unit> ParseUnit(std::string_view token);
// Whether the token, normalised as ParseUnit does, is mg, g or kg.
bool IsMetricUnit(std::string_view token);

class Weight;
errs::Result<Weight> ParseWeight(std::string_view number, Unit unit);

class Weight {
 public:
  // The zero weight: no unit, "no weight".
  Weight() = default;

  bool Valid() const { return scale::Valid(unit_); }
  Unit unit() const { return unit_; }
  int Decimals() const { return decimals_; }
  // The mantissa is 0, whatever the unit.
  bool IsZero() const { return mantissa_ == 0; }
  bool Negative() const { return mantissa_ < 0; }
  // An approximation for display arithmetic only, in the weight's own unit.
  double Float64() const;

  // "220.000 g", "-0.005 kg"; "no weight" without a valid unit.
  std::string String() const;
  // The String form; a weight without a unit is refused.
  errs::Result<std::string> MarshalText() const;
  // Parses "<number> <unit>"; leaves the weight unchanged on failure.
  errs::Result<void> UnmarshalText(std::string_view text);

  // The same mass in another unit, moving the decimal point only.
  errs::Result<Weight> In(Unit target) const;
  // -1, 0 or 1 by mass, across units and representations.
  errs::Result<int> Compare(const Weight& other) const;
  // The sum in the finer unit with the larger count of decimals.
  errs::Result<Weight> Add(const Weight& other) const;

  // The representation, for renderers and for those building a weight from
  // whole steps (the simulated balance).
  std::int64_t Mantissa() const { return mantissa_; }
  static Weight FromParts(std::int64_t mantissa, int decimals, Unit unit) {
    return Weight(mantissa, decimals, unit);
  }

 private:
  Weight(std::int64_t mantissa, int decimals, Unit unit)
      : mantissa_(mantissa), decimals_(static_cast<std::int8_t>(decimals)), unit_(unit) {}

  std::int64_t mantissa_ = 0;
  std::int8_t decimals_ = 0;
  Unit unit_ = Unit::kNone;
};

// Splits "<number> <unit>" at white space; exactly two fields.
errs::Result<Weight> ParseWeightText(std::string_view text);

// The decimal text of a mantissa with that many decimals: 5 and 3 give
// "0.005", -1234 and 2 give "-12.34".
std::string FormatDecimal(std::int64_t mantissa, int decimals);

enum class Stability : int { kUnknown = 0, kUnstable = 1, kStable = 2 };
enum class Quantity : int { kUnknown = 0, kGross = 1, kNet = 2, kTare = 3 };
enum class Condition : int { kOK = 0, kOverload = 1, kUnderload = 2, kBusy = 3 };

std::string String(Stability s);
std::string String(Quantity q);
std::string String(Condition c);

struct Reading {
  Weight value;
  Stability stability = Stability::kUnknown;
  Quantity quantity = Quantity::kUnknown;
  Condition condition = Condition::kOK;
  // When the line was received, by the driver's clock.
  clock::Instant at;
  // The line as received, without its terminator.
  std::string raw;

  bool HasValue() const { return value.Valid(); }
  // "220.000 g stable net"; "no reading" when nothing is known; only the
  // condition's name when it is not ok.
  std::string String() const;
};

}  // namespace kalvento::devices::scale
