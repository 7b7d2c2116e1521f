#include "devices/scale/weight.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "devices/scale/errors.h"
#include "devices/scale/text.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::scale {
namespace {

constexpr int kMaxDecimals = 18;
constexpr int kMaxDigits = 18;

struct ForeignUnit {
  std::string_view token;
  std::string_view name;
};

// Units a balance can be set to that the system does not weigh in.
constexpr std::array<ForeignUnit, 9> kForeignUnits = {{
    {"oz", "ounces"},
    {"ozt", "troy ounces"},
    {"lb", "pounds"},
    {"ct", "carats"},
    {"gn", "grains"},
    {"dwt", "pennyweights"},
    {"tlh", "taels (Hong Kong)"},
    {"tlt", "taels (Taiwan)"},
    {"mom", "momme"},
}};

using internal::IsSpace;
using internal::Lower;
using internal::TrimSpace;

Unit MetricUnit(std::string_view lowered) {
  if (lowered == "mg") return Unit::kMilligram;
  if (lowered == "g") return Unit::kGram;
  if (lowered == "kg") return Unit::kKilogram;
  return Unit::kNone;
}

// Power of ten of each unit relative to the gram.
int Power(Unit u) {
  switch (u) {
    case Unit::kMilligram:
      return -3;
    case Unit::kGram:
      return 0;
    case Unit::kKilogram:
      return 3;
    case Unit::kNone:
      return 0;
  }
  return 0;
}

// mantissa * 10^exp, or false when it leaves the 64-bit range.
bool Shift10(std::int64_t mantissa, int exp, std::int64_t* out) {
  std::int64_t v = mantissa;
  for (int i = 0; i < exp; ++i) {
    if (__builtin_mul_overflow(v, std::int64_t{10}, &v)) return false;
  }
  *out = v;
  return true;
}

struct Aligned {
  std::int64_t a = 0;
  std::int64_t b = 0;
  int decimals = 0;
  Unit unit = Unit::kNone;
};

errs::Result<Aligned> Align(const Weight& a, const Weight& b) {
  if (!a.Valid() || !b.Valid()) {
    return errs::Fail(errs::Errorf("%w: weight without a unit", kErrUnknownUnit));
  }
  const Unit common = Power(a.unit()) <= Power(b.unit()) ? a.unit() : b.unit();
  KV_ASSIGN_OR_RETURN(const Weight ca, a.In(common));
  KV_ASSIGN_OR_RETURN(const Weight cb, b.In(common));
  Aligned out;
  out.unit = common;
  out.decimals = std::max(ca.Decimals(), cb.Decimals());
  if (!Shift10(ca.Mantissa(), out.decimals - ca.Decimals(), &out.a) ||
      !Shift10(cb.Mantissa(), out.decimals - cb.Decimals(), &out.b)) {
    return errs::Fail(errs::Errorf("%w: cannot compare %v and %v", kErrOutOfRange, a, b));
  }
  return out;
}

}  // namespace

std::string String(Unit unit) {
  switch (unit) {
    case Unit::kMilligram:
      return "mg";
    case Unit::kGram:
      return "g";
    case Unit::kKilogram:
      return "kg";
    case Unit::kNone:
      break;
  }
  return "unknown";
}

bool Valid(Unit unit) {
  const int v = static_cast<int>(unit);
  return v >= 1 && v <= 3;
}

errs::Result<Unit> ParseUnit(std::string_view token) {
  const std::string_view trimmed = TrimSpace(token);
  const std::string lowered = Lower(trimmed);
  if (const Unit u = MetricUnit(lowered); u != Unit::kNone) return u;
  for (const ForeignUnit& f : kForeignUnits) {
    if (lowered == f.token) {
      return errs::Fail(errs::Errorf("%w: balance is set to %s (%q); switch it to grams",
                                     kErrUnsupportedUnit, f.name, trimmed));
    }
  }
  if (trimmed.empty()) {
    return errs::Fail(errs::Errorf("%w: the balance printed no unit", kErrUnknownUnit));
  }
  return errs::Fail(errs::Errorf("%w: %q", kErrUnknownUnit, trimmed));
}

bool IsMetricUnit(std::string_view token) {
  return MetricUnit(Lower(TrimSpace(token))) != Unit::kNone;
}

std::string FormatDecimal(std::int64_t mantissa, int decimals) {
  const bool negative = mantissa < 0;
  // The magnitude as unsigned, so the smallest mantissa has one too.
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(mantissa) + 1 : static_cast<std::uint64_t>(mantissa);
  std::string digits = std::to_string(magnitude);
  if (decimals > 0) {
    const auto d = static_cast<std::size_t>(decimals);
    if (digits.size() <= d) digits.insert(0, d + 1 - digits.size(), '0');
    digits.insert(digits.size() - d, ".");
  }
  if (negative) digits.insert(0, "-");
  return digits;
}

errs::Result<Weight> ParseWeight(std::string_view number, Unit unit) {
  if (!Valid(unit)) return errs::Fail(errs::Errorf("%w: %v", kErrUnknownUnit, String(unit)));
  std::string_view rest = TrimSpace(number);
  if (rest.empty()) return errs::Fail(errs::Errorf("%w: empty number", kErrMalformedLine));
  bool negative = false;
  if (rest.front() == '+' || rest.front() == '-') {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const std::size_t dot = rest.find('.');
  const std::string_view whole = rest.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  if (whole.empty() && fraction.empty()) {
    return errs::Fail(errs::Errorf("%w: %q has no digits", kErrMalformedLine, number));
  }
  if (dot != std::string_view::npos && fraction.empty()) {
    return errs::Fail(errs::Errorf("%w: %q ends in a decimal point", kErrMalformedLine, number));
  }
  if (fraction.find('.') != std::string_view::npos) {
    return errs::Fail(errs::Errorf("%w: %q has two decimal points", kErrMalformedLine, number));
  }
  for (std::string_view part : {whole, fraction}) {
    for (char c : part) {
      if (c < '0' || c > '9') {
        return errs::Fail(
            errs::Errorf("%w: %q is not a decimal number", kErrMalformedLine, number));
      }
    }
  }
  // Every digit counts, leading zeros too. A number without a whole part
  // counts the zero its text form prints with (".5" prints as "0.5"), so that
  // ".5" and "0.5" read alike and every weight read prints back to a text
  // that reads again.
  if (std::max<std::size_t>(whole.size(), 1) + fraction.size() > kMaxDigits) {
    return errs::Fail(
        errs::Errorf("%w: %q has more than %d digits", kErrOutOfRange, number, kMaxDigits));
  }
  std::int64_t mantissa = 0;
  for (std::string_view part : {whole, fraction}) {
    for (char c : part) {
      if (__builtin_mul_overflow(mantissa, std::int64_t{10}, &mantissa) ||
          __builtin_add_overflow(mantissa, std::int64_t{c - '0'}, &mantissa)) {
        return errs::Fail(errs::Errorf("%w: %q", kErrOutOfRange, number));
      }
    }
  }
  if (negative) mantissa = -mantissa;
  return Weight::FromParts(mantissa, static_cast<int>(fraction.size()), unit);
}

errs::Result<Weight> ParseWeightText(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  if (fields.size() != 2) {
    return errs::Fail(
        errs::Errorf("%w: %q is not a number followed by a unit", kErrMalformedLine, text));
  }
  KV_ASSIGN_OR_RETURN(const Unit unit, ParseUnit(fields[1]));
  return ParseWeight(fields[0], unit);
}

double Weight::Float64() const {
  double v = static_cast<double>(mantissa_);
  for (int i = 0; i < decimals_; ++i) v /= 10;
  return v;
}

std::string Weight::String() const {
  if (!Valid()) return "no weight";
  return FormatDecimal(mantissa_, decimals_) + " " + scale::String(unit_);
}

errs::Result<std::string> Weight::MarshalText() const {
  if (!Valid()) {
    return errs::Fail(
        errs::Errorf("%w: refusing to serialise a weight without a unit", kErrUnknownUnit));
  }
  return String();
}

errs::Result<void> Weight::UnmarshalText(std::string_view text) {
  KV_ASSIGN_OR_RETURN(*this, ParseWeightText(text));
  return {};
}

errs::Result<Weight> Weight::In(Unit target) const {
  if (!Valid()) return errs::Fail(errs::Errorf("%w: no unit to convert from", kErrUnknownUnit));
  if (!scale::Valid(target)) {
    return errs::Fail(errs::Errorf("%w: %v", kErrUnknownUnit, scale::String(target)));
  }
  if (target == unit_) return *this;
  const int shift = Power(unit_) - Power(target);
  if (shift < 0) {
    const int decimals = decimals_ - shift;
    if (decimals > kMaxDecimals) {
      return errs::Fail(errs::Errorf("%w: %v in %v needs %d decimals", kErrOutOfRange, *this,
                                     scale::String(target), decimals));
    }
    return Weight(mantissa_, decimals, target);
  }
  const int absorbed = std::min<int>(shift, decimals_);
  std::int64_t mantissa = 0;
  if (!Shift10(mantissa_, shift - absorbed, &mantissa)) {
    return errs::Fail(
        errs::Errorf("%w: %v does not fit in %v", kErrOutOfRange, *this, scale::String(target)));
  }
  return Weight(mantissa, decimals_ - absorbed, target);
}

errs::Result<int> Weight::Compare(const Weight& other) const {
  KV_ASSIGN_OR_RETURN(const Aligned al, Align(*this, other));
  if (al.a < al.b) return -1;
  if (al.a > al.b) return 1;
  return 0;
}

errs::Result<Weight> Weight::Add(const Weight& other) const {
  KV_ASSIGN_OR_RETURN(const Aligned al, Align(*this, other));
  std::int64_t sum = 0;
  if (__builtin_add_overflow(al.a, al.b, &sum)) {
    return errs::Fail(errs::Errorf("%w: %v + %v", kErrOutOfRange, *this, other));
  }
  return Weight(sum, al.decimals, al.unit);
}

std::string String(Stability s) {
  switch (s) {
    case Stability::kUnstable:
      return "unstable";
    case Stability::kStable:
      return "stable";
    case Stability::kUnknown:
      break;
  }
  return "unknown";
}

std::string String(Quantity q) {
  switch (q) {
    case Quantity::kGross:
      return "gross";
    case Quantity::kNet:
      return "net";
    case Quantity::kTare:
      return "tare";
    case Quantity::kUnknown:
      break;
  }
  return "unknown";
}

std::string String(Condition c) {
  switch (c) {
    case Condition::kOverload:
      return "overload";
    case Condition::kUnderload:
      return "underload";
    case Condition::kBusy:
      return "busy";
    case Condition::kOK:
      break;
  }
  return "ok";
}

std::string Reading::String() const {
  if (condition != Condition::kOK) return scale::String(condition);
  std::string out;
  auto add = [&out](const std::string& part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  if (HasValue()) add(value.String());
  if (stability != Stability::kUnknown) add(scale::String(stability));
  if (quantity != Quantity::kUnknown) add(scale::String(quantity));
  return out.empty() ? "no reading" : out;
}

}  // namespace kalvento::devices::scale
