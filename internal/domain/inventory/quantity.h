#pragma once

// The inventory keeps every quantity and every amount of money as a signed
// 64-bit integer in a fixed unit: milligrams, cents, cents per gram. Floats
// appear only at the edges (conversion in, Float64 out) and are rounded there
// with halves upwards, so that sums and comparisons are exact.

#include <compare>
#include <cstdint>
#include <string>
#include <type_traits>

namespace kalvento::domain::inventory {

// The text of a fixed-point value with `decimals` fraction digits, trailing
// zeros of the fraction dropped: 1500 with 3 decimals is "1.5", 2000 is "2",
// -250 is "-0.25".
std::string DecimalString(std::int64_t value, int decimals);

// floor(x * 10^decimals + 0.5) / 10^decimals: halves upwards, also for
// negative numbers (-2.5 with 0 decimals is -2). NaN and infinities come back
// unchanged.
double RoundJS(int decimals, double x);

namespace detail {
double Float64Of(std::int64_t value, int decimals);
// value (cents per gram) of mg milligrams, rounded to the cent, halves
// upwards.
std::int64_t PriceValue(std::int64_t cents_per_gram, std::int64_t milligrams);
}  // namespace detail

struct GramsTag {};
struct CentsTag {};
struct PricePerGramTag {};

// An integer count of a fixed unit with `kDecimals` decimals in its
// ordinary unit (milligrams are grams with 3).
template <class Tag, int kDecimals>
class FixedPoint {
 public:
  constexpr FixedPoint() = default;
  constexpr explicit FixedPoint(std::int64_t value) : value_(value) {}

  constexpr std::int64_t value() const { return value_; }
  // In the ordinary unit (grams, euros, euros per gram).
  double Float64() const { return detail::Float64Of(value_, kDecimals); }
  std::string String() const { return DecimalString(value_, kDecimals); }

  // The price in cents of a quantity, for a price per gram only.
  FixedPoint<CentsTag, 2> Value(
      FixedPoint<GramsTag, 3> grams) const requires std::is_same_v<Tag, PricePerGramTag> {
    return FixedPoint<CentsTag, 2>(detail::PriceValue(value_, grams.value()));
  }

  friend constexpr FixedPoint operator+(FixedPoint a, FixedPoint b) {
    return FixedPoint(a.value_ + b.value_);
  }
  friend constexpr FixedPoint operator-(FixedPoint a, FixedPoint b) {
    return FixedPoint(a.value_ - b.value_);
  }
  FixedPoint& operator+=(FixedPoint o) {
    value_ += o.value_;
    return *this;
  }
  FixedPoint& operator-=(FixedPoint o) {
    value_ -= o.value_;
    return *this;
  }
  friend constexpr auto operator<=>(FixedPoint, FixedPoint) = default;
  friend constexpr bool operator==(FixedPoint, FixedPoint) = default;

 private:
  std::int64_t value_ = 0;
};

// Milligrams.
using Grams = FixedPoint<GramsTag, 3>;
// Euro cents.
using Cents = FixedPoint<CentsTag, 2>;
// Cents per gram.
using PricePerGram = FixedPoint<PricePerGramTag, 2>;

// The largest magnitudes a conversion accepts: 10,000 kg and 100,000.00
// euros per gram.
inline constexpr std::int64_t kMaxMilligrams = 10'000'000'000;
inline constexpr std::int64_t kMaxCentsPerGram = 10'000'000;

// Grams from a float, rounded to the milligram (halves upwards). NaN,
// infinities and more than 10,000 kg either way give ok = false.
struct GramsConversion {
  Grams grams;
  bool ok = false;
};
GramsConversion GramsFromFloat(double grams);

// Cents per gram from euros per gram (halves upwards). NaN, infinities and
// more than 100,000.00 euros per gram either way give ok = false.
struct PriceConversion {
  PricePerGram price;
  bool ok = false;
};
PriceConversion PricePerGramFromFloat(double euros_per_gram);

// Sale price over purchase price.
struct Margin {
  PricePerGram absolute;
  // Of the sale price, rounded to two decimals.
  double percent = 0;
  friend bool operator==(const Margin&, const Margin&) = default;
};
struct MarginResult {
  Margin margin;
  bool ok = false;
};
// No margin (ok = false) unless both prices are above 0.
MarginResult MarginOf(PricePerGram vk, PricePerGram ek);

}  // namespace kalvento::domain::inventory
