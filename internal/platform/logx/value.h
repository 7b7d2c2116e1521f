#pragma once

// The values and attributes of log records. A Value is one of a few kinds (text,
// integers, floating point, flag, duration, instant, error, group of
// attributes, or any other value already turned into text); an Attr is a key
// with a Value. Values are immutable and cheap enough to copy; a group shares
// its members.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"

namespace kalvento::logx {

struct Attr;

enum class Kind {
  kAny,
  kBool,
  kDuration,
  kFloat64,
  kInt64,
  kString,
  kTime,
  kUint64,
  kGroup,
  kError
};

// "Any", "Bool", "Duration", "Float64", "Int64", "String", "Time", "Uint64",
// "Group", "Error".
std::string_view KindName(Kind kind);

class Value {
 public:
  // The absent value: kind Any, printed "<none>".
  Value() = default;

  Kind kind() const { return kind_; }

  // Accessors of one kind; asking a value of another kind is a programming
  // error (Panic "Value kind is String, not Int64").
  std::int64_t Int64() const;
  std::uint64_t Uint64() const;
  double Float64() const;
  bool Bool() const;
  std::chrono::nanoseconds Duration() const;
  clock::Instant Time() const;
  const errs::Error& Err() const;
  const std::vector<Attr>& Group() const;

  // The text form of any kind: a text as it is, numbers in decimal (floating
  // point in the shortest form), durations as "1.5s", instants in RFC 3339 with
  // nanoseconds, errors by their message, groups as "[k=v k2=v2]".
  std::string String() const;

  // Whether the value carries nothing (0, false, 0s, an empty text, an empty
  // group, the absent error, the absent value); an attribute with an empty key
  // and such a value is left out of the output.
  bool IsZero() const;

  friend bool operator==(const Value& a, const Value& b);

  friend Value StringValue(std::string_view v);
  friend Value Int64Value(std::int64_t v);
  friend Value Uint64Value(std::uint64_t v);
  friend Value Float64Value(double v);
  friend Value BoolValue(bool v);
  friend Value DurationValue(std::chrono::nanoseconds v);
  friend Value TimeValue(clock::Instant v);
  friend Value ErrorValue(errs::Error v);
  friend Value GroupValue(std::vector<Attr> attrs);
  friend Value TextValue(std::string text);

 private:
  void Expect(Kind want) const;

  Kind kind_ = Kind::kAny;
  bool nil_ = true;  // the absent value of kind Any
  std::uint64_t num_ = 0;
  std::string str_;
  errs::Error err_;
  std::shared_ptr<const std::vector<Attr>> group_;
};

Value StringValue(std::string_view v);
Value Int64Value(std::int64_t v);
Value Uint64Value(std::uint64_t v);
Value Float64Value(double v);
Value BoolValue(bool v);
Value DurationValue(std::chrono::nanoseconds v);
Value TimeValue(clock::Instant v);
Value ErrorValue(errs::Error v);
Value GroupValue(std::vector<Attr> attrs);
// A value of another type, kept as its text (kind Any).
Value TextValue(std::string text);

struct Attr {
  std::string key;
  Value value;

  // "key=value" with the value's text form.
  std::string String() const;
  friend bool operator==(const Attr& a, const Attr& b) = default;
};

namespace internal {
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
template <class T>
struct IsSysTime : std::false_type {};
template <class D>
struct IsSysTime<std::chrono::sys_time<D>> : std::true_type {};
}  // namespace internal

// A type that chooses its own log value (a record holding secrets logs a
// fixed text, whatever its other text forms say).
template <class T>
concept LogValuer = requires(const T& v) {
  { v.LogValue() } -> std::same_as<Value>;
};

// The C++ types a Value can be made from.
template <class T>
concept ValueSource = std::same_as<T, Value> || std::is_arithmetic_v<T> ||
    std::convertible_to<const T&, std::string_view> || internal::IsDuration<T>::value ||
    internal::IsSysTime<T>::value || std::same_as<T, errs::Error> || LogValuer<T> ||
    std::same_as<T, std::vector<Attr>> || std::same_as<T, std::nullptr_t> ||
    std::same_as<T, Attr> || format::Stringer<T> || std::constructible_from<format::Arg, const T&>;

// The Value of a C++ value, by its type: signed integers are Int64, unsigned
// ones (and char, a byte) Uint64, floating point Float64, texts String,
// durations Duration, instants Time, errs::Error Error, attribute lists Group,
// nullptr the absent value; a type with a LogValue() method that value;
// anything else with a text form (a String()
// method, or printable with %v) is kept as that text.
template <ValueSource T>
Value AnyValue(const T& v) {
  if constexpr (std::same_as<T, Value>) {
    return v;
  } else if constexpr (LogValuer<T>) {
    return v.LogValue();
  } else if constexpr (std::same_as<T, bool>) {
    return BoolValue(v);
  } else if constexpr (std::same_as<T, char>) {
    return Uint64Value(static_cast<unsigned char>(v));
  } else if constexpr (std::integral<T> && std::is_signed_v<T>) {
    return Int64Value(static_cast<std::int64_t>(v));
  } else if constexpr (std::integral<T>) {
    return Uint64Value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::floating_point<T>) {
    return Float64Value(static_cast<double>(v));
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    return StringValue(std::string_view(v));
  } else if constexpr (internal::IsDuration<T>::value) {
    return DurationValue(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (internal::IsSysTime<T>::value) {
    return TimeValue(std::chrono::time_point_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (std::same_as<T, errs::Error>) {
    return ErrorValue(v);
  } else if constexpr (std::same_as<T, std::vector<Attr>>) {
    return GroupValue(v);
  } else if constexpr (std::same_as<T, std::nullptr_t>) {
    return Value();
  } else if constexpr (std::same_as<T, Attr> || format::Stringer<T>) {
    return TextValue(v.String());
  } else {
    return TextValue(format::Sprintf("%v", v));
  }
}

Attr String(std::string key, std::string_view value);
Attr Int(std::string key, std::int64_t value);
Attr Int64(std::string key, std::int64_t value);
Attr Uint64(std::string key, std::uint64_t value);
Attr Float64(std::string key, double value);
Attr Bool(std::string key, bool value);
Attr Duration(std::string key, std::chrono::nanoseconds value);
Attr Time(std::string key, clock::Instant value);
Attr Err(std::string key, errs::Error value);
Attr Group(std::string key, std::vector<Attr> attrs);
template <ValueSource T>
Attr Any(std::string key, const T& value) {
  return Attr{std::move(key), AnyValue(value)};
}

}  // namespace kalvento::logx
