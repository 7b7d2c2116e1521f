#include "internal/domain/inventory/quantity.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kalvento::domain::inventory {
namespace {

// Wide enough for a price times a quantity of any stored values.
__extension__ typedef __int128 Int128;

std::int64_t Pow10(int decimals) {
  std::int64_t s = 1;
  for (int i = 0; i < decimals; ++i) s *= 10;
  return s;
}

// Floor division, also for negative numerators.
Int128 FloorDiv(Int128 n, Int128 d) {
  Int128 q = n / d;
  if (n % d != 0 && ((n < 0) != (d < 0))) --q;
  return q;
}

// floor(x * scale + 0.5) when its magnitude stays within max.
bool RoundScaled(double x, double scale, std::int64_t max, std::int64_t& out) {
  if (!std::isfinite(x)) return false;
  const double r = std::floor(x * scale + 0.5);
  if (!(std::fabs(r) <= static_cast<double>(max))) return false;
  out = static_cast<std::int64_t>(r);
  return true;
}

}  // namespace

std::string DecimalString(std::int64_t value, int decimals) {
  const auto scale = static_cast<std::uint64_t>(Pow10(decimals));
  // The magnitude as unsigned, so that the smallest value has one too.
  const std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  std::string out = value < 0 ? "-" : "";
  out += std::to_string(magnitude / scale);
  const std::uint64_t fraction = magnitude % scale;
  if (fraction == 0) return out;
  std::string digits = std::to_string(fraction);
  digits.insert(0, static_cast<std::size_t>(decimals) - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

double RoundJS(int decimals, double x) {
  if (!std::isfinite(x)) return x;
  const double scale = std::pow(10.0, decimals);
  return std::floor(x * scale + 0.5) / scale;
}

namespace detail {

double Float64Of(std::int64_t value, int decimals) {
  return static_cast<double>(value) / static_cast<double>(Pow10(decimals));
}

std::int64_t PriceValue(std::int64_t cents_per_gram, std::int64_t milligrams) {
  // Wide arithmetic: the bounds of the conversions keep the product in 64
  // bits, but stored records are not bound by them.
  const Int128 numerator = 2 * static_cast<Int128>(cents_per_gram) * milligrams + 1000;
  return static_cast<std::int64_t>(FloorDiv(numerator, 2000));
}

}  // namespace detail

GramsConversion GramsFromFloat(double grams) {
  std::int64_t mg = 0;
  if (!RoundScaled(grams, 1000.0, kMaxMilligrams, mg)) return {};
  return {Grams(mg), true};
}

PriceConversion PricePerGramFromFloat(double euros_per_gram) {
  std::int64_t cents = 0;
  if (!RoundScaled(euros_per_gram, 100.0, kMaxCentsPerGram, cents)) return {};
  return {PricePerGram(cents), true};
}

MarginResult MarginOf(PricePerGram vk, PricePerGram ek) {
  if (vk.value() <= 0 || ek.value() <= 0) return {};
  const PricePerGram absolute = vk - ek;
  const double percent =
      static_cast<double>(absolute.value()) / static_cast<double>(vk.value()) * 100;
  return {Margin{absolute, RoundJS(2, percent)}, true};
}

}  // namespace kalvento::domain::inventory
