// Include guards, not #pragma once: the header is also precompiled, and the
// two must agree that it is one file.
#ifndef KALVENTO_PLATFORM_FORMAT_FORMAT_H_
#define KALVENTO_PLATFORM_FORMAT_FORMAT_H_

// Printf-style formatting with the verbs and rules of the system's message
// texts: %v %s %q %d %w %t %T %x %X %o %O
// %b %c %U %e %E %f %F %g %G with the flags "+-# 0", width and precision
// (e.g. %04o, %#x, %.2f, %-8s), "*" to take them from an int argument and
// %[n]d to pick an argument. Arguments that do not fit their verb are written
// as "%!verb(type=value)", absent errors as "%!verb(<none>)" and null
// pointers as "%!verb(<null>)" (%v prints "<none>" and "<null>" alone),
// missing ones as "%!verb(MISSING)" and extra ones as
// "%!(EXTRA type=value, ...)", so a wrong format never throws and is visible
// in the text. %T and those reports name the argument's C++ type as this code
// base spells it ("int", "double", "string", "nanoseconds", "errs::Error",
// "vector<int>").

#include <chrono>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/platform/format/format_string.h"

namespace kalvento::format {

// One argument, erased to the few kinds the verbs understand. Built implicitly
// from the call's arguments; not meant to be stored.
class Arg {
 public:
  enum class Kind { kBool, kInt, kUint, kFloat, kString, kError, kDuration, kList, kPointer };

  Arg(bool v) : kind_(Kind::kBool), type_("bool"), i_(v) {}  // NOLINT
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Arg(T v)
      : type_(IntName<T>()) {  // NOLINT
    if constexpr (std::is_signed_v<T> || std::same_as<T, char32_t>) {
      kind_ = Kind::kInt;
      i_ = static_cast<std::int64_t>(v);
    } else {
      kind_ = Kind::kUint;
      u_ = static_cast<std::uint64_t>(v);
    }
  }
  // A char is one byte of text, printed as an unsigned 8-bit number.
  Arg(char v) : kind_(Kind::kUint), type_("char"), u_(static_cast<unsigned char>(v)) {}  // NOLINT
  Arg(double v) : kind_(Kind::kFloat), type_("double"), f_(v) {}                         // NOLINT
  Arg(float v) : kind_(Kind::kFloat), type_("float"), f_(v), float32_(true) {}           // NOLINT
  Arg(std::string_view v) : kind_(Kind::kString), type_("string"), s_(v) {}              // NOLINT
  Arg(const std::string& v) : Arg(std::string_view(v)) {}                                // NOLINT
  Arg(const char* v) : Arg(std::string_view(v)) {}                                       // NOLINT
  template <class Rep, class Period>
  Arg(std::chrono::duration<Rep, Period> d)  // NOLINT
      : kind_(Kind::kDuration),
        type_("nanoseconds"),
        i_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}
  template <ErrorLike E>
  Arg(const E& e)  // NOLINT
      : kind_(Kind::kError),
        type_(TypeName<E>("errs::Error")),
        nil_(!static_cast<bool>(e)),
        owns_text_(true) {
    if (!nil_) owned_ = e.Message();
    s_ = owned_;
  }
  template <Stringer S>
  Arg(const S& v)  // NOLINT
      : kind_(Kind::kString), type_(TypeName<S>("string")), owns_text_(true), owned_(v.String()) {
    s_ = owned_;
  }
  template <class T>
  Arg(const std::vector<T>& list)  // NOLINT
      : kind_(Kind::kList),
        type_(ListName<T>()),
        bytes_(std::same_as<T, char> || std::same_as<T, unsigned char>) {
    list_.reserve(list.size());
    for (const auto& v : list) list_.emplace_back(v);
  }
  Arg(std::nullptr_t) : kind_(Kind::kPointer), type_("nullptr_t"), nil_(true) {}  // NOLINT

  Kind kind() const { return kind_; }
  // The name %T prints for the value's type ("int", "string", "vector<char>").
  std::string_view type_name() const { return type_; }
  bool bool_value() const { return i_ != 0; }
  std::int64_t int_value() const { return i_; }
  std::uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  bool is_float32() const { return float32_; }
  std::string_view string_value() const { return s_; }
  bool is_nil() const { return nil_; }
  // A list of chars or unsigned chars: the text verbs print the text it holds.
  bool is_byte_list() const { return bytes_; }
  // Nanoseconds of a duration.
  std::int64_t duration_value() const { return i_; }
  const std::vector<Arg>& list() const { return list_; }

  Arg(const Arg& other);
  Arg& operator=(const Arg& other);

 private:
  // Type names for %T: the plain int and unsigned are "int" and "unsigned",
  // a char32_t is "char32_t", and the other integers are named by their
  // width as <cstdint> spells them ("int64_t", "uint16_t").
  template <class T>
  static constexpr const char* IntName() {
    if constexpr (std::same_as<T, int>) return "int";
    if constexpr (std::same_as<T, unsigned>) return "unsigned";
    if constexpr (std::same_as<T, char32_t>) return "char32_t";
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) return "int8_t";
      if constexpr (sizeof(T) == 2) return "int16_t";
      if constexpr (sizeof(T) == 4) return "int32_t";
      return "int64_t";
    } else {
      if constexpr (sizeof(T) == 1) return "uint8_t";
      if constexpr (sizeof(T) == 2) return "uint16_t";
      if constexpr (sizeof(T) == 4) return "uint32_t";
      return "uint64_t";
    }
  }
  // A type may name itself for %T through a static kTypeName.
  template <class T>
  static std::string TypeName(const char* fallback) {
    if constexpr (requires { T::kTypeName; }) {
      return std::string(T::kTypeName);
    } else {
      return fallback;
    }
  }
  template <class T>
  static std::string ListName() {
    return "vector<" + std::string(Arg(T{}).type_name()) + ">";
  }

  Kind kind_ = Kind::kString;
  std::string type_;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  bool float32_ = false;
  bool nil_ = false;
  bool bytes_ = false;
  bool owns_text_ = false;  // s_ views owned_
  std::string owned_;
  std::string_view s_;
  std::vector<Arg> list_;
};

struct Formatted {
  std::string text;
  // Positions (0-based) of the error arguments (present or absent) consumed
  // by a %w verb, in format order; a %w of any other value records nothing.
  std::vector<std::size_t> wrapped;
};

// Formats with erased arguments. %w is accepted and printed like %v for errors.
Formatted FormatWrapping(std::string_view format, std::span<const Arg> args);

// Sprintf for a format made at run time (a user's template): nothing is
// checked beforehand and a mismatch is printed into the text.
template <class... A>
std::string SprintfRuntime(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return FormatWrapping(format, {}).text;
  } else {
    const Arg list[] = {Arg(args)...};
    return FormatWrapping(format, list).text;
  }
}

// The format is checked against the arguments while compiling (see
// FormatString).
template <class... A>
std::string Sprintf(FormatString<std::type_identity_t<A>...> format, const A&... args) {
  return SprintfRuntime(format.get(), args...);
}

// The double-quoted form of a text with backslash escapes (as %q prints it):
// \a \b \f \n \r \t \v \\ \" for those characters, \xNN for bytes that are not
// valid UTF-8, \uNNNN / \UNNNNNNNN for characters that are not printable, and
// printable characters as they are.
std::string Quote(std::string_view text);

// Like Quote, but every non-ASCII character is escaped too (as %+q prints it).
std::string QuoteASCII(std::string_view text);

// The text form of a duration: "0s", "1.5s", "15m0s", "2h3m4.005s", "250ms",
// "1µs", "-3ns".
std::string DurationString(std::chrono::nanoseconds d);

// Shortest text that reads back as the same double, in the %v form (%g
// with the fewest digits that read back exactly): exponent notation with an
// at-least-two-digit exponent ("1e-07", "1e+06", "1e+21") when the decimal
// exponent is below -4 or at least 6, plain digits otherwise ("123456", "0.5").
std::string FloatString(double v);

}  // namespace kalvento::format

#endif  // KALVENTO_PLATFORM_FORMAT_FORMAT_H_
