#include "internal/domain/consumables/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::consumables {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal text that a double cannot hold lies below one in
// magnitude (and so reads as zero) rather than above the largest double.
bool BelowOne(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  // Decimal exponent of the first significant digit, before the written
  // exponent is added.
  std::int64_t lead = 0;
  bool found = false;
  std::int64_t int_digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (!found && text[i] != '0') {
      found = true;
      lead = -int_digits;  // the count of integer digits is added after the loop
    }
    ++int_digits;
  }
  if (found) lead += int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (std::int64_t pos = 1; i < text.size() && IsDigit(text[i]); ++i, ++pos) {
      if (!found && text[i] != '0') {
        found = true;
        lead = -pos;
      }
    }
  }
  if (!found) return true;
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      // Saturates far beyond any double's range.
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent < 0;
}

// A decimal floating-point text (sign, digits, point, exponent) as a finite
// double; a value below the smallest double reads as zero.
std::optional<double> ReadDecimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
  }
  if (!body.empty() && body.front() == '-') negative = true;
  double value = 0;
  const char* end = body.data() + body.size();
  const auto [ptr, ec] = std::from_chars(body.data(), end, value);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    if (!BelowOne(body)) return std::nullopt;
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The number a client wrote as text.
std::optional<double> ReadWritten(std::string_view written) {
  if (written.empty()) return std::nullopt;
  const std::string_view text = textfold::TrimSpace(written);
  if (text.empty()) return 0.0;
  if (text == "Infinity" || text == "+Infinity") return kInfinity;
  if (text == "-Infinity") return -kInfinity;
  // No hexadecimal forms, no digit separators.
  if (text.find_first_of("xX_pP") != std::string_view::npos) return std::nullopt;
  return ReadDecimal(text);
}

}  // namespace

std::optional<double> ParseNumber(std::string_view raw) {
  const std::string_view text = textfold::TrimSpace(raw);
  if (text.empty() || text == "null") return std::nullopt;
  if (text.front() == '"') {
    std::string written;
    if (!jsonx::Decode(text, written)) return std::nullopt;
    return ReadWritten(written);
  }
  if (text.front() != '-' && !IsDigit(text.front())) return std::nullopt;
  double value = 0;
  if (!jsonx::Decode(text, value)) return std::nullopt;
  return value;
}

double RoundCents(double x) {
  if (!std::isfinite(x)) return x;
  const double shifted = x * 100 + 0.5;
  if (!std::isfinite(shifted)) return x;
  return std::floor(shifted) / 100;
}

}  // namespace kalvento::domain::consumables
