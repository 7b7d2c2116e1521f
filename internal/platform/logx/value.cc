/*
 * Implements a tagged value for log attributes and the helpers that pair such values with keys.
 * The tag decides which field counts: numbers, booleans, durations and instants share one 64-bit
 * word, while texts, errors and groups have fields of their own. The factory functions set tag and
 * field together, typed getters check the tag before decoding, and text, zero test and equality
 * switch on it. A new kind therefore has to be added to the name table, a factory and each of
 * these switches.
 */
#include "internal/platform/logx/value.h"

#include <bit>
#include <cmath>

#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::logx {

namespace {

// A kind without a row here is named "Unknown", also in the message of a failed kind check.
constexpr auto kKinds = enumtable::Of<Kind>({
    {Kind::kAny, "Any"},
    {Kind::kBool, "Bool"},
    {Kind::kDuration, "Duration"},
    {Kind::kFloat64, "Float64"},
    {Kind::kInt64, "Int64"},
    {Kind::kString, "String"},
    {Kind::kTime, "Time"},
    {Kind::kUint64, "Uint64"},
    {Kind::kGroup, "Group"},
    {Kind::kError, "Error"},
});

}  // namespace

std::string_view KindName(Kind kind) { return kKinds.NameOr(kind, "Unknown"); }

namespace {
// Floating point in the shortest form that reads back, with the other
// language's spellings of the special values.
std::string FloatText(double v) {
  // The special values are settled first, so the general formatter gets finite numbers only.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return format::FloatString(v);
}
}  // namespace

// Asking for the wrong kind throws and never converts: Int64() on a text reports "Value kind is
// String, not Int64".
void Value::Expect(Kind want) const {
  if (kind_ != want) {
    throw errs::Panic(format::Sprintf("Value kind is %s, not %s", KindName(kind_), KindName(want)));
  }
}

std::int64_t Value::Int64() const {
  Expect(Kind::kInt64);
  // Undoes the cast made on storing: -1 is kept as 18446744073709551615 and comes back as -1.
  return static_cast<std::int64_t>(num_);
}

std::uint64_t Value::Uint64() const {
  Expect(Kind::kUint64);
  return num_;
}

double Value::Float64() const {
  Expect(Kind::kFloat64);
  return std::bit_cast<double>(num_);
}

bool Value::Bool() const {
  Expect(Kind::kBool);
  return num_ != 0;
}

std::chrono::nanoseconds Value::Duration() const {
  Expect(Kind::kDuration);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(num_));
}

clock::Instant Value::Time() const {
  Expect(Kind::kTime);
  return clock::Instant(std::chrono::nanoseconds(static_cast<std::int64_t>(num_)));
}

const errs::Error& Value::Err() const {
  Expect(Kind::kError);
  return err_;
}

// The reference points into the group's shared vector, so it must not outlive the last value
// holding that group.
const std::vector<Attr>& Value::Group() const {
  Expect(Kind::kGroup);
  return *group_;
}

// Unlike the getters this accepts each kind, and it adds no quotes; a text comes back as it is.
std::string Value::String() const {
  switch (kind_) {
    case Kind::kAny:
      // Tells a missing value from a text that happens to be empty.
      return nil_ ? "<none>" : str_;
    case Kind::kString:
      return str_;
    case Kind::kBool:
      return num_ != 0 ? "true" : "false";
    case Kind::kInt64:
      return std::to_string(static_cast<std::int64_t>(num_));
    case Kind::kUint64:
      return std::to_string(num_);
    case Kind::kFloat64:
      return FloatText(std::bit_cast<double>(num_));
    case Kind::kDuration:
      return format::DurationString(Duration());
    case Kind::kTime:
      return clock::FormatRFC3339Nano(Time());
    case Kind::kError:
      return err_.Message();
    case Kind::kGroup: {
      std::string text = "[";
      for (const Attr& a : *group_) {
        // The size exceeds 1 once something follows the bracket, so a space goes between
        // attributes but not before the first: [a=1 b=2].
        if (text.size() > 1) text += ' ';
        text += a.String();
      }
      return text + "]";
    }
  }
  // Reached only if the tag holds none of the listed kinds.
  return {};
}

bool Value::IsZero() const {
  switch (kind_) {
    case Kind::kAny:
      return nil_;
    case Kind::kBool:
    case Kind::kInt64:
    case Kind::kUint64:
    case Kind::kFloat64:
    case Kind::kDuration:
      return num_ == 0;
    // An instant never counts as zero, not even one whose stored count is 0.
    case Kind::kTime:
      return false;
    case Kind::kString:
      return str_.empty();
    case Kind::kError:
      return !err_;
    case Kind::kGroup:
      return group_->empty();
  }
  return false;
}

bool operator==(const Value& a, const Value& b) {
  // Kinds are compared before contents, so a signed 1 and an unsigned 1 differ although their
  // words are equal.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::kAny:
      return a.nil_ == b.nil_ && a.str_ == b.str_;
    case Kind::kString:
      return a.str_ == b.str_;
    case Kind::kFloat64:
      // Compares as numbers and not as bits: 0.0 equals -0.0, and NaN differs from itself.
      return std::bit_cast<double>(a.num_) == std::bit_cast<double>(b.num_);
    case Kind::kError:
      return a.err_ == b.err_;
    case Kind::kGroup:
      // Compares the attributes in order, so two groups built separately can be equal.
      return *a.group_ == *b.group_;
    case Kind::kBool:
    case Kind::kDuration:
    case Kind::kInt64:
    case Kind::kTime:
    case Kind::kUint64:
      break;
  }
  return a.num_ == b.num_;
}

Value StringValue(std::string_view v) {
  Value out;
  out.kind_ = Kind::kString;
  out.nil_ = false;
  // Takes a copy, so the caller's text may go away afterwards.
  out.str_ = std::string(v);
  return out;
}

Value Int64Value(std::int64_t v) {
  Value out;
  out.kind_ = Kind::kInt64;
  out.nil_ = false;
  out.num_ = static_cast<std::uint64_t>(v);
  return out;
}

Value Uint64Value(std::uint64_t v) {
  Value out;
  out.kind_ = Kind::kUint64;
  out.nil_ = false;
  out.num_ = v;
  return out;
}

Value Float64Value(double v) {
  Value out;
  out.kind_ = Kind::kFloat64;
  out.nil_ = false;
  // Keeps the exact bit pattern; a plain conversion to an integer would turn 0.5 into 0.
  out.num_ = std::bit_cast<std::uint64_t>(v);
  return out;
}

Value BoolValue(bool v) {
  Value out;
  out.kind_ = Kind::kBool;
  out.nil_ = false;
  out.num_ = v ? 1 : 0;
  return out;
}

Value DurationValue(std::chrono::nanoseconds v) {
  Value out;
  out.kind_ = Kind::kDuration;
  out.nil_ = false;
  out.num_ = static_cast<std::uint64_t>(v.count());
  return out;
}

Value TimeValue(clock::Instant v) {
  Value out;
  out.kind_ = Kind::kTime;
  out.nil_ = false;
  out.num_ = static_cast<std::uint64_t>(v.time_since_epoch().count());
  return out;
}

Value ErrorValue(errs::Error v) {
  Value out;
  out.kind_ = Kind::kError;
  out.nil_ = false;
  out.err_ = std::move(v);
  return out;
}

Value GroupValue(std::vector<Attr> attrs) {
  Value out;
  out.kind_ = Kind::kGroup;
  out.nil_ = false;
  // The vector is const from here on, so values sharing it cannot change each other's attributes.
  out.group_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
  return out;
}

Value TextValue(std::string text) {
  Value out;
  out.nil_ = false;
  out.str_ = std::move(text);
  return out;
}

// Joins key and value raw, so a key with a space is not marked off in any way.
std::string Attr::String() const { return key + "=" + value.String(); }

Attr String(std::string key, std::string_view value) {
  return Attr{std::move(key), StringValue(value)};
}
// Builds the same kind as Int64, so attributes made by either compare equal when key and number
// match.
Attr Int(std::string key, std::int64_t value) { return Attr{std::move(key), Int64Value(value)}; }
Attr Int64(std::string key, std::int64_t value) { return Attr{std::move(key), Int64Value(value)}; }
Attr Uint64(std::string key, std::uint64_t value) {
  return Attr{std::move(key), Uint64Value(value)};
}
Attr Float64(std::string key, double value) { return Attr{std::move(key), Float64Value(value)}; }
Attr Bool(std::string key, bool value) { return Attr{std::move(key), BoolValue(value)}; }
Attr Duration(std::string key, std::chrono::nanoseconds value) {
  return Attr{std::move(key), DurationValue(value)};
}
Attr Time(std::string key, clock::Instant value) { return Attr{std::move(key), TimeValue(value)}; }
Attr Err(std::string key, errs::Error value) {
  return Attr{std::move(key), ErrorValue(std::move(value))};
}
Attr Group(std::string key, std::vector<Attr> attrs) {
  return Attr{std::move(key), GroupValue(std::move(attrs))};
}

}  // namespace kalvento::logx
