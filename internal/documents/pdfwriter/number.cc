#include "internal/documents/pdfwriter/number.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/platform/format/conv.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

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

bool ParseNumberText(std::string_view text, double& out) {
  text = textfold::TrimSpace(text);
  if (text.empty()) {
    out = 0;
    return true;
  }
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = negative ? -v : v;
  return true;
}

}  // namespace

std::string Coord(double x) { return format::FormatFloat(x, 'f', -1, 64); }

std::string Fixed(int decimals, double x) { return FixedImpl(decimals, x, true); }

std::string FixedPlain(int decimals, double x) { return FixedImpl(decimals, x, false); }

bool ToNumber(const Value& value, double& out) {
  struct Visitor {
    double& out;
    bool operator()(std::monostate) const { return false; }
    bool operator()(bool) const { return false; }
    bool operator()(std::int32_t v) const { return out = v, true; }
    bool operator()(std::int64_t v) const { return out = static_cast<double>(v), true; }
    bool operator()(long long v) const { return out = static_cast<double>(v), true; }
    bool operator()(float v) const { return out = v, true; }
    bool operator()(double v) const { return out = v, true; }
    bool operator()(const std::string& v) const { return ParseNumberText(v, out); }
    bool operator()(const std::int64_t* v) const {
      return v != nullptr && (out = static_cast<double>(*v), true);
    }
    bool operator()(const double* v) const { return v != nullptr && (out = *v, true); }
    bool operator()(const std::string* v) const { return v != nullptr && ParseNumberText(*v, out); }
  };
  return std::visit(Visitor{out}, value);
}

std::string FormatNumber(const Value& value) {
  double x = 0;
  if (!ToNumber(value, x) || std::isnan(x)) return "\u2013";
  std::string s = Fixed(2, x);
  if (const std::size_t dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  return s;
}

}  // namespace kalvento::documents::pdfwriter
