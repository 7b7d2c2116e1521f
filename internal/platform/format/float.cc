/*
 * Turns floats into text in two stages. For decimal forms, std::to_chars does the rounding, its
 * output is parsed into a Digits value, and FormatDigits lays those digits out with FmtE or FmtF.
 * The binary and hexadecimal forms skip Digits and work on the raw bits taken apart by Decompose.
 * FormatFloat deals with NaN and the infinities first, so the helpers see finite values only, and
 * it passes the sign separately because Digits has none.
 */
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/format/conv.h"
#include "internal/platform/format/format.h"

namespace kalvento::format {
namespace {

// A decimal value 0.d[0]d[1]... × 10^dp, without leading or trailing zeros;
// zero has no digits and dp 0.
struct Digits {
  std::string d;
  int dp = 0;
  int nd() const { return static_cast<int>(d.size()); }
};

void Normalize(Digits& digits) {
  std::size_t lead = 0;
  while (lead < digits.d.size() && digits.d[lead] == '0') ++lead;
  digits.d.erase(0, lead);
  // Each leading zero dropped moves the point: 0.05 arrives from Fixed as "005" with dp 1 and
  // becomes "5" with dp -1.
  digits.dp -= static_cast<int>(lead);
  while (!digits.d.empty() && digits.d.back() == '0') digits.d.pop_back();
  if (digits.d.empty()) digits.dp = 0;
}

// Reads "d.ddde±XX" as written by std::to_chars in scientific form.
Digits FromScientific(std::string_view text) {
  Digits out;
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.d += c;
  }
  std::string_view exp_text = text.substr(e + 1);
  const bool negative = exp_text.front() == '-';
  // std::from_chars does not accept a leading plus sign, so the sign is taken off by hand.
  if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  // The point moves from after the first digit to before it, hence the +1: "1.5e+03" becomes "15"
  // with dp 4.
  out.dp = (negative ? -exp : exp) + 1;
  Normalize(out);
  return out;
}

// The fewest digits that read back as the same value of its own width.
Digits Shortest(double v, int bits) {
  char buf[64];
  // The width matters: 0.1 as a float needs one digit, but the same value widened to double needs
  // many more.
  const std::to_chars_result r =
      bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                 std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return FromScientific(std::string_view(buf, r.ptr - buf));
}

// v correctly rounded to `digits` significant digits.
Digits Significant(double v, int digits) {
  // digits must be at least 1; FormatFloat sees to that by adding one for e and raising 0 to 1 for
  // g.
  std::string buf(static_cast<std::size_t>(digits) + 16, '\0');
  const std::to_chars_result r = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                               std::chars_format::scientific, digits - 1);
  return FromScientific(std::string_view(buf.data(), r.ptr - buf.data()));
}

// v correctly rounded to `prec` digits after the point.
Digits Fixed(double v, int prec) {
  // The largest double has 309 digits before the point, so 330 beyond prec leaves room for them
  // and the point.
  std::string buf(static_cast<std::size_t>(prec) + 330, '\0');
  const std::to_chars_result r =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, prec);
  const std::string_view text(buf.data(), r.ptr - buf.data());
  const std::size_t point = text.find('.');
  Digits out;
  out.d = std::string(text.substr(0, point));
  out.dp = static_cast<int>(out.d.size());
  if (point != std::string_view::npos) out.d += text.substr(point + 1);
  Normalize(out);
  return out;
}

void AppendExponent(std::string& out, int exp) {
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// -d.ddddde±dd
std::string FmtE(bool neg, const Digits& digs, int prec, char fmt) {
  std::string out;
  if (neg) out += '-';
  out += digs.nd() != 0 ? digs.d[0] : '0';
  if (prec > 0) {
    out += '.';
    int i = 1;
    const int m = std::min(digs.nd(), prec + 1);
    if (i < m) {
      out.append(digs.d, i, m - i);
      i = m;
    }
    for (; i <= prec; ++i) out += '0';
  }
  out += fmt;
  // Zero has dp 0, which would otherwise print an exponent of -1.
  AppendExponent(out, digs.nd() == 0 ? 0 : digs.dp - 1);
  return out;
}

// -ddddd.ddddd
std::string FmtF(bool neg, const Digits& digs, int prec) {
  std::string out;
  if (neg) out += '-';
  if (digs.dp > 0) {
    int m = std::min(digs.nd(), digs.dp);
    out.append(digs.d, 0, m);
    for (; m < digs.dp; ++m) out += '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      // Position i after the point maps to digit dp + i - 1; for "5" with dp -1 that is -1, then
      // 0, giving 0.05.
      const int j = digs.dp + i - 1;
      out += (j >= 0 && j < digs.nd()) ? digs.d[j] : '0';
    }
  }
  return out;
}

std::string FormatDigits(bool shortest, bool neg, const Digits& digs, int prec, char fmt) {
  switch (fmt) {
    case 'e':
    case 'E':
      return FmtE(neg, digs, prec, fmt);
    case 'f':
      return FmtF(neg, digs, prec);
    default: {
      // 'g' / 'G': exponent form for small and for large exponents.
      int eprec = prec;
      if (eprec > digs.nd() && digs.nd() >= digs.dp) eprec = digs.nd();
      // Here prec is only the digit count, so a fixed limit decides: 100000 stays plain, while
      // 1000000 becomes 1e+06.
      if (shortest) eprec = 6;
      const int exp = digs.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > digs.nd()) prec = digs.nd();
        return FmtE(neg, digs, prec - 1, static_cast<char>(fmt + 'e' - 'g'));
      }
      // Avoids padding with zeros: 1.5 at precision 5 has two digits and prints as 1.5, not
      // 1.5000.
      if (prec > digs.dp) prec = digs.nd();
      return FmtF(neg, digs, std::max(prec - digs.dp, 0));
    }
  }
}

// The binary parts of v: mantissa with the implicit bit and the exponent of
// its leading bit position (value = mant × 2^(exp - mantbits)).
struct Binary {
  bool neg;
  std::uint64_t mant;
  int exp;
  int mantbits;
};

Binary Decompose(double v, int bits) {
  std::uint64_t raw;
  int mantbits, expbits, bias;
  if (bits == 32) {
    raw = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    mantbits = 23;
    expbits = 8;
    bias = -127;
  } else {
    raw = std::bit_cast<std::uint64_t>(v);
    mantbits = 52;
    expbits = 11;
    bias = -1023;
  }
  Binary b{(raw >> (mantbits + expbits)) != 0, raw & ((std::uint64_t{1} << mantbits) - 1),
           static_cast<int>(raw >> mantbits) & ((1 << expbits) - 1), mantbits};
  if (b.exp == 0) {
    // Subnormals have no implicit bit and share the exponent of the smallest normal numbers, so
    // field 0 counts as 1.
    ++b.exp;  // subnormal
  } else {
    b.mant |= std::uint64_t{1} << mantbits;
  }
  b.exp += bias;
  return b;
}

// -ddddp±ddd
std::string FmtB(const Binary& b) {
  std::string out;
  if (b.neg) out += '-';
  out += std::to_string(b.mant);
  out += 'p';
  // The mantissa is printed as an integer, so the exponent drops by its width: 1.0 as a float32 is
  // 8388608p-23.
  const int exp = b.exp - b.mantbits;
  if (exp >= 0) out += '+';
  out += std::to_string(exp);
  return out;
}

// -0x1.yyyyyp±dd
std::string FmtX(int prec, char fmt, Binary b) {
  std::uint64_t mant = b.mant;
  int exp = b.exp;
  if (mant == 0) exp = 0;
  // Leading 1 (if any) at bit 60.
  mant <<= 60 - b.mantbits;
  while (mant != 0 && (mant & (std::uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec) * 4;
    const std::uint64_t extra = (mant << shift) & ((std::uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even: the odd bit tips an exact tie upwards. At one digit 0x1.18 becomes
    // 0x1.2, while 0x1.08 becomes 0x1.0.
    if ((extra | (mant & 1)) > (std::uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // Rounding up can carry into the next bit: 0x1.f8 at one digit becomes 2, written as
    // 0x1.0p+01.
    if ((mant & (std::uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  if (b.neg) out += '-';
  out += '0';
  out += fmt;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out += '.';
    while (mant != 0) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  out += fmt == 'X' ? 'P' : 'p';
  AppendExponent(out, exp);
  return out;
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec, int bits) {
  // Narrowing first makes the fixed-precision paths, which take a double, print the float32 value.
  if (bits == 32) v = static_cast<float>(v);
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
  if (fmt == 'b') return FmtB(Decompose(v, bits));
  if (fmt == 'x' || fmt == 'X') return FmtX(prec, fmt, Decompose(v, bits));

  // signbit also sees the sign of negative zero, which a comparison with 0 would lose.
  const bool neg = std::signbit(v);
  const double a = std::fabs(v);
  const bool shortest = prec < 0;
  Digits digs;
  if (shortest) {
    digs = Shortest(a, bits);
    // Sets prec so that the layout neither cuts nor pads: 1.25 has three digits and dp 1, giving 2
    // for e, 2 for f and 3 for g.
    switch (fmt) {
      case 'e':
      case 'E':
        prec = std::max(digs.nd() - 1, 0);
        break;
      case 'f':
        prec = std::max(digs.nd() - digs.dp, 0);
        break;
      default:
        prec = digs.nd();
        break;
    }
  } else if (fmt == 'f') {
    digs = Fixed(a, prec);
  } else {
    int digits = prec;
    if (fmt == 'e' || fmt == 'E') {
      ++digits;
    } else {
      if (prec == 0) prec = 1;
      digits = prec;
    }
    digs = Significant(a, digits);
  }
  return FormatDigits(shortest, neg, digs, prec, fmt);
}

std::string FloatString(double v) { return FormatFloat(v, 'g', -1, 64); }

}  // namespace kalvento::format
