#include <chrono>
#include <cstdint>
#include <string>

#include "internal/platform/format/format.h"

namespace kalvento::format {
namespace {

// Writes the fraction v / 10^prec (".25") in front of end, without trailing
// zeros and without the point when the fraction is zero; returns v / 10^prec.
std::uint64_t PrependFraction(std::string& out, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void PrependInt(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string DurationString(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  const bool negative = n < 0;
  // Unsigned negation keeps the smallest value representable.
  std::uint64_t u = static_cast<std::uint64_t>(n);
  if (negative) u = 0 - u;

  std::string out;
  constexpr std::uint64_t kMicrosecond = 1000;
  constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
  constexpr std::uint64_t kSecond = 1000 * kMillisecond;
  if (u < kSecond) {
    // Below a second the largest fitting unit is used: "1.5µs", "250ms".
    int prec = 0;
    if (u == 0) return "0s";
    if (u < kMicrosecond) {
      out = "ns";
    } else if (u < kMillisecond) {
      prec = 3;
      out = "\u00b5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = PrependFraction(out, u, prec);
    PrependInt(out, u);
  } else {
    out = "s";
    u = PrependFraction(out, u, 9);
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInt(out, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        out.insert(0, "h");
        PrependInt(out, u);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

}  // namespace kalvento::format
