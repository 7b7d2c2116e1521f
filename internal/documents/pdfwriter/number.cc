#include "internal/documents/pdfwriter/number.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/platform/format/conv.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::pdfwriter {
namespace {

// Whether |x| * 10^decimals lies exactly halfway between two integers. With
// |x| = m * 2^-e (m odd after removing its trailing zero bits t), the scaled
// value m * 5^d * 2^(d - e) has a fraction of exactly one half iff
// e - d - t == 1.
bool IsExactHalf(double ax, int decimals) {
  if (ax == 0 || !std::isfinite(ax)) return false;
  int exp = 0;
  const double frac = std::frexp(ax, &exp);  // ax = frac * 2^exp, frac in [0.5, 1)
  const auto mant = static_cast<std::uint64_t>(std::ldexp(frac, 53));
  const int e = 53 - exp;  // ax = mant * 2^-e
  const int t = std::countr_zero(mant);
  return e - decimals - t == 1;
}

// Increments a run of decimal digits (a point is skipped), growing it by a
// leading "1" when every digit was 9.
void IncrementDigits(std::string& s) {
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] == '.') continue;
    if (s[i] != '9') {
      ++s[i];
      return;
    }
    s[i] = '0';
  }
  s.insert(s.begin(), '1');
}

std::string PrintF(int decimals, double ax) {
  // The C library prints the exact binary value correctly rounded; only an
  // exact half needs the rule of this system (half up, not half to even).
  const int n = std::snprintf(nullptr, 0, "%.*f", decimals, ax);
  std::string s(static_cast<std::size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, "%.*f", decimals, ax);
  return s;
}

std::string FixedImpl(int decimals, double x, bool exponent) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  if (exponent && std::fabs(x) >= 1e21) return format::FloatString(x);
  const int d = decimals > 0 ? decimals : 0;
  const double ax = std::fabs(x);
  std::string s;
  if (IsExactHalf(ax, d)) {
    // Exactly d+1 places print the value unrounded, ending in 5: drop it and
    // round up.
    s = PrintF(d + 1, ax);
    s.pop_back();
    if (d == 0) s.pop_back();  // the point
    IncrementDigits(s);
  } else {
    s = PrintF(d, ax);
  }
  if (x < 0) s.insert(s.begin(), '-');
  return s;
}

}  // namespace

std::string Coord(double x) { return format::FormatFloat(x, 'f', -1, 64); }

std::string Fixed(int decimals, double x) { return FixedImpl(decimals, x, true); }

std::string FixedPlain(int decimals, double x) { return FixedImpl(decimals, x, false); }

std::string FormatNumber(double x) {
  if (std::isnan(x)) return "\u2013";
  std::string s = Fixed(2, x);
  if (const std::size_t dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  return s;
}

std::string FormatNumber(const std::optional<double>& x) {
  return x ? FormatNumber(*x) : std::string("\u2013");
}

}  // namespace kalvento::documents::pdfwriter
