#include "internal/domain/weighing/values.h"

#include <cmath>
#include <limits>
#include <optional>

#include "internal/domain/weighing/error.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::weighing {
namespace {

errs::Error Malformed() { return CodeError("validation.malformed"); }

// Rounds half away from zero.
double RoundAway(double v) { return std::round(v); }

// Control characters C0, DEL and C1, and the line and paragraph separators;
// the blank only where the caller says so.
bool Unsafe(char32_t r, bool space_unsafe) {
  if (r <= 0x1F || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029) return true;
  return space_unsafe && r == 0x20;
}

bool HasUnsafe(std::string_view text, bool space_unsafe) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Rune r = utf8::DecodeRune(text.substr(pos));
    if (r.valid && Unsafe(r.value, space_unsafe)) return true;
    pos += r.size;
  }
  return false;
}

}  // namespace

Deviation Mass::Minus(Mass other) const { return Deviation(mg_ - other.mg_); }

std::string Mass::String() const {
  const std::uint64_t abs =
      mg_ < 0 ? 0 - static_cast<std::uint64_t>(mg_) : static_cast<std::uint64_t>(mg_);
  return format::Sprintf("%s%d.%03d g", mg_ < 0 ? "-" : "", abs / 1000, abs % 1000);
}

std::string Deviation::String() const {
  if (mg_ > 0) return "+" + Mass(mg_).String();
  if (mg_ < 0) return Mass(mg_).String();
  return "0.000 g";
}

namespace {

constexpr auto kUnits = enumtable::Of<Unit>({
    {Unit::kGram, "g"},
    {Unit::kMilligram, "mg"},
    {Unit::kKilogram, "kg"},
});

constexpr auto kSources = enumtable::Of<Source>({
    {Source::kUnset, "unset"},
    {Source::kScale, "scale"},
    {Source::kManual, "manual"},
    {Source::kNotWeighed, "not-weighed"},
    {Source::kSimulated, "simulated"},
});

constexpr auto kStabilities = enumtable::Of<Stability>({
    {Stability::kUnknown, "unknown"},
    {Stability::kUnstable, "unstable"},
    {Stability::kStable, "stable"},
});

constexpr auto kStatuses = enumtable::Of<ToleranceStatus>({
    {ToleranceStatus::kNotEvaluated, "not-evaluated"},
    {ToleranceStatus::kWithin, "within"},
    {ToleranceStatus::kExceeded, "exceeded"},
    {ToleranceStatus::kTargetUnknown, "target-unknown"},
    {ToleranceStatus::kNotApplicable, "not-applicable"},
});

// Room 0 prints as "unknown" but is never parsed.
constexpr auto kRooms = enumtable::Of<Room>({
    {Room::kNone, enumtable::kUnnamed},
    {Room::kOffice, "office"},
    {Room::kFilling, "filling"},
    {Room::kShipping, "shipping"},
    {Room::kPickup, "pickup"},
});

// The plural names flowers too.
constexpr auto kKinds = enumtable::Of<Kind>({
    {Kind::kUnknown, enumtable::kUnnamed},
    {Kind::kFlower, "Blüte"},
    {Kind::kExtract, "Extrakt"},
    {Kind::kFlower, "Blüten"},
});

template <class E, std::size_t N>
errs::Result<E> ValueOf(const enumtable::Table<E, N>& table, std::string_view text) {
  if (std::optional<E> v = table.Parse(text)) return *v;
  return errs::Fail(Malformed());
}

}  // namespace

std::string_view String(Unit u) { return kUnits.NameOr(u, "g"); }

errs::Result<Unit> ParseUnit(std::string_view text) {
  if (std::optional<Unit> u = kUnits.Parse(text)) return *u;
  return errs::Fail(NewError(Fault{.code = "weighing.unit_unknown", .unit = std::string(text)}));
}

// A value outside a table prints as its first word.
std::string_view String(Source s) { return kSources.NameOr(s, "unset"); }
errs::Result<Source> ParseSource(std::string_view text) { return ValueOf(kSources, text); }
std::string_view String(Stability s) { return kStabilities.NameOr(s, "unknown"); }
errs::Result<Stability> ParseStability(std::string_view text) {
  return ValueOf(kStabilities, text);
}
std::string_view String(ToleranceStatus s) { return kStatuses.NameOr(s, "not-evaluated"); }
errs::Result<ToleranceStatus> ParseToleranceStatus(std::string_view text) {
  return ValueOf(kStatuses, text);
}
std::string_view String(Room r) { return kRooms.NameOr(r, "unknown"); }
errs::Result<Room> ParseRoom(std::string_view text) { return ValueOf(kRooms, text); }

std::string_view String(Kind k) { return kKinds.NameOr(k, "unknown"); }

Kind ParseKind(std::string_view text) {
  return kKinds.Parse(textfold::TrimSpace(text)).value_or(Kind::kUnknown);
}

std::string Customer::FullName() const {
  return std::string(textfold::TrimSpace(first_name + " " + last_name));
}

errs::Result<Mass> MassIn(Unit unit, double value) {
  double factor = 0;
  switch (unit) {
    case Unit::kGram:
      factor = 1000;
      break;
    case Unit::kMilligram:
      factor = 1;
      break;
    case Unit::kKilogram:
      factor = 1'000'000;
      break;
  }
  if (factor == 0 || std::isnan(value) || std::isinf(value)) {
    return errs::Fail(CodeError("weighing.weight_invalid"));
  }
  if (value < 0) {
    const double dev = RoundAway(value * factor);
    return errs::Fail(NewError(Fault{.code = "weighing.below_tare",
                                     .deviation = Deviation(static_cast<std::int64_t>(dev))}));
  }
  const double mg = std::floor(value * factor + 0.5);
  if (mg > static_cast<double>(kMaxMilligrams)) {
    return errs::Fail(CodeError("weighing.weight_invalid"));
  }
  return Mass(static_cast<std::int64_t>(mg));
}

errs::Result<Sample> Reading::Sample(clock::Instant at) const {
  KV_ASSIGN_OR_RETURN(const Mass mass, MassIn(unit, value));
  if (simulated) return weighing::Sample{at, Measurement::Simulated(mass)};
  return weighing::Sample{at, Measurement::Scale(mass, stability)};
}

errs::Result<void> Measurement::Validate() const {
  const bool in_range = mass_.Milligrams() >= 0 && mass_.Milligrams() <= kMaxMilligrams;
  switch (source_) {
    case Source::kScale:
      if (stability_ == Stability::kUnstable) {
        return errs::Fail(NewError(Fault{.code = "weighing.not_stable", .measured = mass_}));
      }
      [[fallthrough]];
    case Source::kManual:
      if (!in_range) {
        return errs::Fail(NewError(Fault{.code = "weighing.weight_invalid", .measured = mass_}));
      }
      return {};
    case Source::kNotWeighed:
      return {};
    case Source::kUnset:
    case Source::kSimulated:
      break;
  }
  return errs::Fail(CodeError("weighing.weight_invalid"));
}

errs::Result<Tolerance> ParseTolerance(double grams) {
  if (std::isnan(grams) || !(grams >= 0.001 && grams <= 5)) return errs::Fail(Malformed());
  auto mass = MassIn(Unit::kGram, grams);
  if (!mass) return errs::Fail(Malformed());
  return Tolerance::Absolute(*mass);
}

errs::Result<Tolerance> ParseTolerancePercent(double percent) {
  if (std::isnan(percent) || std::isinf(percent) || percent < 0.1 || percent > 10) {
    return errs::Fail(Malformed());
  }
  return Tolerance::Relative(static_cast<std::int64_t>(RoundAway(percent * 100)));
}

Tolerance DefaultPercentTolerance() {
  auto t = ParseTolerancePercent(1);
  if (!t) {
    throw errs::Panic("weighing: the default percentage is outside its own bounds: " +
                      t.error().Message());
  }
  return *t;
}

double PercentFromLegacyGrams(double grams) {
  if (!(grams > 0)) return 1;
  const double percent = RoundAway(grams / 10 * 100 * 100) / 100;
  return std::min(10.0, std::max(0.1, percent));
}

Mass Tolerance::Band(Mass target) const {
  if (permyriad_ != 0) {
    // A stored record may name any target; a band too wide for the mass
    // type is the widest there is.
    const std::int64_t abs = target.Abs().Milligrams();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    if (permyriad_ < 0 || abs > (max - 5000) / permyriad_) return Mass(max);
    return Mass((permyriad_ * abs + 5000) / 10000);
  }
  return m_;
}

std::pair<double, bool> Tolerance::Percent() const {
  if (permyriad_ == 0) return {0, false};
  return {static_cast<double>(permyriad_) / 100.0, true};
}

std::string Tolerance::String() const {
  if (permyriad_ != 0) {
    std::string out;
    jsonx::AppendFloat(out, static_cast<double>(permyriad_) / 100.0);
    return out + " %";
  }
  return m_.String();
}

errs::Result<Target> TargetOf(const std::vector<Item>& items) {
  std::int64_t total = 0;
  bool complete = !items.empty();
  for (const Item& item : items) {
    if (item.target_stated && item.target.Milligrams() >= 0) {
      if (__builtin_add_overflow(total, item.target.Milligrams(), &total)) {
        return errs::Fail(Malformed());
      }
    } else {
      complete = false;
    }
  }
  if (total > kMaxMilligrams) complete = false;
  return Target(Mass(total), complete, static_cast<int>(items.size()));
}

Comparison CompareMass(const Target& target, Mass measured, const Tolerance& tolerance) {
  Comparison c;
  c.tolerance = tolerance;
  c.measured = measured;
  if (!target.Complete()) {
    c.status = ToleranceStatus::kTargetUnknown;
    return c;
  }
  c.target = target.Total();
  c.deviation = measured.Minus(target.Total());
  c.status = c.deviation.Abs() > tolerance.Band(target.Total()) ? ToleranceStatus::kExceeded
                                                                : ToleranceStatus::kWithin;
  return c;
}

errs::Result<Comparison> Compare(const Target& target, const Measurement& measurement,
                                 const Tolerance& tolerance) {
  KV_TRY(measurement.Validate());
  if (tolerance.IsZero()) return errs::Fail(Malformed());
  if (measurement.HasWeight()) return CompareMass(target, measurement.Mass(), tolerance);
  Comparison c;
  c.status = ToleranceStatus::kNotApplicable;
  c.tolerance = tolerance;
  return c;
}

errs::Result<OrderNumber> ParseOrderNumber(std::string_view text) {
  const std::string_view t = textfold::TrimSpace(text);
  if (t.empty() || utf8::RuneCount(t) > 128 || HasUnsafe(t, true)) return errs::Fail(Malformed());
  return OrderNumber(std::string(t));
}

errs::Result<Operator> ParseOperator(std::string_view text) {
  const std::string_view t = textfold::TrimSpace(text);
  if (t.empty()) return errs::Fail(CodeError("weighing.operator_missing"));
  if (utf8::RuneCount(t) > 80 || HasUnsafe(t, false)) return errs::Fail(Malformed());
  return Operator(std::string(t));
}

}  // namespace kalvento::domain::weighing
