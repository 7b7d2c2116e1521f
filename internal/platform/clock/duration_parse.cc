#include "internal/platform/clock/duration_parse.h"

#include <cstdint>
#include <string>

namespace kalvento::clock {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

std::string QuoteText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

errs::Error Invalid(std::string_view original) {
  return errs::New("clock: invalid duration " + QuoteText(original));
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds per unit; 0 for an unknown unit.
std::uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

}  // namespace

errs::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return errs::Fail(Invalid(original));

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDecimalDigit(s[0]))) return errs::Fail(Invalid(original));

    // Whole part; overflow is an error.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && IsDecimalDigit(s[i]); ++i) {
      if (whole > kLimit / 10) return errs::Fail(Invalid(original));
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kLimit) return errs::Fail(Invalid(original));
    }
    const bool had_whole = i > 0;
    s.remove_prefix(i);

    // Fraction; digits past the representable precision are ignored.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool had_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      std::size_t j = 0;
      for (; j < s.size() && IsDecimalDigit(s[j]); ++j) {
        if (overflow) continue;
        if (fraction > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const std::uint64_t next = fraction * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (next > kLimit) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      had_fraction = j > 0;
      s.remove_prefix(j);
    }
    if (!had_whole && !had_fraction) return errs::Fail(Invalid(original));

    std::size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDecimalDigit(s[unit_len])) ++unit_len;
    if (unit_len == 0) {
      return errs::Fail(errs::New("clock: missing unit in duration " + QuoteText(original)));
    }
    const std::string_view unit_text = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    const std::uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      return errs::Fail(errs::New("clock: unknown unit " + QuoteText(unit_text) + " in duration " +
                                  QuoteText(original)));
    }

    if (whole > kLimit / unit) return errs::Fail(Invalid(original));
    std::uint64_t value = whole * unit;
    if (fraction > 0) {
      // A double is exact enough here: a fraction of the largest unit stays
      // below 2^53 nanoseconds.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(unit) / scale));
      if (value > kLimit) return errs::Fail(Invalid(original));
    }
    total += value;
    if (total > kLimit) return errs::Fail(Invalid(original));
  }
  if (negative) {
    // 2^63 is exactly the magnitude of the most negative value.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
  }
  if (total > kLimit - 1) return errs::Fail(Invalid(original));
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

}  // namespace kalvento::clock
