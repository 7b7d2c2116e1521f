#pragma once

// The values every weighing operation carries: masses in milligrams and their
// printed forms, units, the source and stability of a measurement, balance
// readings, tolerances (absolute in milligrams or relative in parts per ten
// thousand), the target of an order and the comparison against it, and the
// small identifiers (order number, operator, kind, room, customer).

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::weighing {

// The heaviest mass this system records: 10 kg.
inline constexpr std::int64_t kMaxMilligrams = 10'000'000;
inline constexpr std::int64_t kMinMilligrams = std::numeric_limits<std::int64_t>::min();

class Deviation;

// A mass in milligrams.
class Mass {
 public:
  constexpr Mass() = default;
  constexpr explicit Mass(std::int64_t mg) : mg_(mg) {}
  double Grams() const { return static_cast<double>(mg_) / 1000.0; }
  constexpr std::int64_t Milligrams() const { return mg_; }
  // The most negative mass has no opposite and stays as it is.
  constexpr Mass Abs() const { return Mass(mg_ < 0 && mg_ != kMinMilligrams ? -mg_ : mg_); }
  Deviation Minus(Mass other) const;
  // "1.500 g", "-0.250 g", "0.000 g".
  std::string String() const;
  friend constexpr auto operator<=>(Mass, Mass) = default;

 private:
  std::int64_t mg_ = 0;
};

// Measured minus target, in milligrams.
class Deviation {
 public:
  constexpr Deviation() = default;
  constexpr explicit Deviation(std::int64_t mg) : mg_(mg) {}
  double Grams() const { return static_cast<double>(mg_) / 1000.0; }
  constexpr std::int64_t Milligrams() const { return mg_; }
  constexpr Mass Abs() const { return Mass(mg_ < 0 && mg_ != kMinMilligrams ? -mg_ : mg_); }
  // "+1.500 g", "-0.001 g", "0.000 g".
  std::string String() const;
  friend constexpr auto operator<=>(Deviation, Deviation) = default;

 private:
  std::int64_t mg_ = 0;
};

enum class Unit : std::uint8_t { kGram = 0, kMilligram = 1, kKilogram = 2 };
// "g", "mg", "kg"; any other value "g".
std::string_view String(Unit u);
// weighing.unit_unknown with the text as its unit.
errs::Result<Unit> ParseUnit(std::string_view text);

enum class Source : std::uint8_t {
  kUnset = 0,
  kScale = 1,
  kManual = 2,
  kNotWeighed = 3,
  kSimulated = 4,
};
std::string_view String(Source s);
errs::Result<Source> ParseSource(std::string_view text);

enum class Stability : std::uint8_t { kUnknown = 0, kUnstable = 1, kStable = 2 };
std::string_view String(Stability s);
errs::Result<Stability> ParseStability(std::string_view text);
inline bool Settled(Stability s) { return s == Stability::kStable; }
inline bool Refuses(Stability s) { return s == Stability::kUnstable; }

class Measurement {
 public:
  // The zero measurement: source unset.
  Measurement() = default;
  static Measurement Scale(weighing::Mass mass, weighing::Stability stability) {
    return Measurement(weighing::Source::kScale, mass, stability);
  }
  static Measurement Manual(weighing::Mass mass) {
    return Measurement(weighing::Source::kManual, mass, weighing::Stability::kUnknown);
  }
  static Measurement NotWeighed() {
    return Measurement(weighing::Source::kNotWeighed, weighing::Mass(),
                       weighing::Stability::kUnknown);
  }
  static Measurement Simulated(weighing::Mass mass) {
    return Measurement(weighing::Source::kSimulated, mass, weighing::Stability::kUnknown);
  }

  weighing::Source Source() const { return source_; }
  weighing::Mass Mass() const { return mass_; }
  // The stored stability for a scale source, unknown for every other.
  weighing::Stability Stability() const {
    return source_ == weighing::Source::kScale ? stability_ : weighing::Stability::kUnknown;
  }
  bool Stable() const {
    return source_ == weighing::Source::kScale && stability_ == weighing::Stability::kStable;
  }
  bool HasWeight() const {
    return source_ == weighing::Source::kScale || source_ == weighing::Source::kManual;
  }

  // Scale: unstable refuses (weighing.not_stable), mass within 0..10 kg;
  // manual: the same range; not-weighed: always; any other source:
  // weighing.weight_invalid.
  errs::Result<void> Validate() const;

  friend bool operator==(const Measurement&, const Measurement&) = default;

 private:
  Measurement(weighing::Source source, weighing::Mass mass, weighing::Stability stability)
      : source_(source), mass_(mass), stability_(stability) {}
  weighing::Source source_ = weighing::Source::kUnset;
  weighing::Mass mass_{};
  weighing::Stability stability_ = weighing::Stability::kUnknown;
};

struct Sample {
  clock::Instant at{};
  Measurement measurement{};
};

// What a balance reports.
struct Reading {
  double value = 0;
  Unit unit = Unit::kGram;
  Stability stability = Stability::kUnknown;
  bool simulated = false;

  // The reading as a measurement at that time; MassIn's fault otherwise.
  errs::Result<weighing::Sample> Sample(clock::Instant at) const;
};

// The value in the unit as whole milligrams, rounded half up; a negative
// value is weighing.below_tare (its deviation rounded half away from zero),
// an unknown unit, NaN, infinity or more than 10 kg weighing.weight_invalid.
errs::Result<Mass> MassIn(Unit unit, double value);

class Tolerance {
 public:
  Tolerance() = default;
  static Tolerance Absolute(Mass m) { return Tolerance(m, 0); }
  static Tolerance Relative(std::int64_t permyriad) { return Tolerance(Mass(), permyriad); }

  bool IsZero() const { return m_.Milligrams() == 0 && permyriad_ == 0; }
  // The band around target in whole milligrams (a relative share rounded
  // half up).
  Mass Band(Mass target) const;
  // The percentage of a relative tolerance.
  std::pair<double, bool> Percent() const;
  std::int64_t Permyriad() const { return permyriad_; }
  // The absolute mass; zero for a relative tolerance.
  Mass Absolute() const { return m_; }
  // "1 %", "1.5 %", "0.13 %"; an absolute tolerance as its mass.
  std::string String() const;
  friend bool operator==(const Tolerance&, const Tolerance&) = default;

 private:
  Tolerance(Mass m, std::int64_t permyriad) : m_(m), permyriad_(permyriad) {}
  Mass m_{};
  std::int64_t permyriad_ = 0;
};

// 0.001 to 5 grams, else validation.malformed.
errs::Result<Tolerance> ParseTolerance(double grams);
// 0.1 to 10 percent, else validation.malformed.
errs::Result<Tolerance> ParseTolerancePercent(double percent);
// 1 percent.
Tolerance DefaultPercentTolerance();
// A tolerance once configured in grams per 10 g, as a percentage within 0.1
// to 10 (1 for a value that is not positive).
double PercentFromLegacyGrams(double grams);

enum class ToleranceStatus : std::uint8_t {
  kNotEvaluated = 0,
  kWithin = 1,
  kExceeded = 2,
  kTargetUnknown = 3,
  kNotApplicable = 4,
};
std::string_view String(ToleranceStatus s);
errs::Result<ToleranceStatus> ParseToleranceStatus(std::string_view text);
inline bool PermitsRelease(ToleranceStatus s) {
  return s == ToleranceStatus::kWithin || s == ToleranceStatus::kNotApplicable;
}

class Target {
 public:
  Target() = default;
  Target(Mass total, bool complete, int lines)
      : total_(total), complete_(complete), lines_(lines) {}
  Mass Total() const { return total_; }
  bool Complete() const { return complete_; }
  int Lines() const { return lines_; }
  friend bool operator==(const Target&, const Target&) = default;

 private:
  Mass total_{};
  bool complete_ = false;
  int lines_ = 0;
};

struct Comparison {
  ToleranceStatus status = ToleranceStatus::kNotEvaluated;
  Mass target{};
  Mass measured{};
  Deviation deviation{};
  weighing::Tolerance tolerance{};
  bool Within() const { return status == ToleranceStatus::kWithin; }
  friend bool operator==(const Comparison&, const Comparison&) = default;
};

class OrderNumber {
 public:
  OrderNumber() = default;
  const std::string& String() const { return v_; }
  bool IsZero() const { return v_.empty(); }
  friend bool operator==(const OrderNumber&, const OrderNumber&) = default;

 private:
  friend errs::Result<OrderNumber> ParseOrderNumber(std::string_view text);
  explicit OrderNumber(std::string v) : v_(std::move(v)) {}
  std::string v_;
};
// Trimmed, 1 to 128 characters, no blank or control character; else
// validation.malformed.
errs::Result<OrderNumber> ParseOrderNumber(std::string_view text);

class Operator {
 public:
  Operator() = default;
  const std::string& String() const { return name_; }
  bool IsZero() const { return name_.empty(); }
  friend bool operator==(const Operator&, const Operator&) = default;

 private:
  friend errs::Result<Operator> ParseOperator(std::string_view text);
  explicit Operator(std::string name) : name_(std::move(name)) {}
  std::string name_;
};
// Trimmed; empty is weighing.operator_missing; more than 80 characters or a
// control character is validation.malformed (inner blanks pass).
errs::Result<Operator> ParseOperator(std::string_view text);

enum class Kind : std::uint8_t { kUnknown = 0, kFlower = 1, kExtract = 2 };
// "Blüte", "Extrakt", "unknown".
std::string_view String(Kind k);
// "Blüte"/"Blüten" flower, "Extrakt" extract, anything else 0.
Kind ParseKind(std::string_view text);

enum class Room : std::uint8_t {
  kNone = 0,
  kOffice = 1,
  kFilling = 2,
  kShipping = 3,
  kPickup = 4,
};
std::string_view String(Room r);
errs::Result<Room> ParseRoom(std::string_view text);

struct Customer {
  std::string first_name{};
  std::string last_name{};
  std::string FullName() const;
  friend bool operator==(const Customer&, const Customer&) = default;
};

// One order line as weighing sees it.
struct Item {
  std::string name{};
  std::string pzn{};
  weighing::Kind kind = weighing::Kind::kUnknown;
  std::string thc{};
  std::string cbd{};
  Mass target{};
  // False when the order names no target for the line.
  bool target_stated = false;
  std::string batch_number{};
  friend bool operator==(const Item&, const Item&) = default;
};

struct Order {
  OrderNumber number{};
  weighing::Customer customer{};
  std::vector<Item> items{};
  // The kind of the first item.
  weighing::Kind Kind() const {
    return items.empty() ? weighing::Kind::kUnknown : items.front().kind;
  }
};

// The order's target; a sum of line targets beyond the 64-bit range makes the
// order invalid (validation.malformed) instead of wrapping around.
errs::Result<Target> TargetOf(const std::vector<Item>& items);

// The measurement against the target under the tolerance.
errs::Result<Comparison> Compare(const Target& target, const Measurement& measurement,
                                 const Tolerance& tolerance);
// The mass comparison of a scale or manual measurement.
Comparison CompareMass(const Target& target, Mass measured, const Tolerance& tolerance);

}  // namespace kalvento::domain::weighing
