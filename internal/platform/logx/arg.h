#pragma once

// The loose argument lists of the logging calls: attributes, or alternating
// keys and values, mixed freely:
//   log.Info("request", "method", "GET", Int("status", 200));
// A text in a key position is a key and takes the next argument as its value;
// an Attr stands for itself; anything else in a key position, and a text left
// without a value at the end, is kept under the key "!BADKEY" so that the
// mistake shows in the log instead of losing the value.

#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/platform/logx/value.h"

namespace kalvento::logx {

inline constexpr std::string_view kBadKey = "!BADKEY";

class Arg {
 public:
  Arg(Attr attr) : attr_(std::move(attr)), is_attr_(true) {}  // NOLINT
  template <ValueSource T>
  requires(!std::same_as<T, Attr>) Arg(const T& v)  // NOLINT
      : attr_{std::string(), AnyValue(v)},
        is_text_(std::convertible_to<const T&, std::string_view>) {}

  bool is_attr() const { return is_attr_; }
  // Whether the argument is a C++ text, which in a key position is a key.
  bool is_text() const { return is_text_; }
  const Attr& attr() const { return attr_; }
  const Value& value() const { return attr_.value; }

 private:
  Attr attr_;
  bool is_attr_ = false;
  bool is_text_ = false;
};

// Pairs the arguments up into attributes by the rules above.
std::vector<Attr> ArgsToAttrs(std::span<const Arg> args);

template <class... A>
std::vector<Attr> ToAttrs(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return {};
  } else {
    const Arg list[] = {Arg(args)...};
    return ArgsToAttrs(list);
  }
}

// A group from loose arguments: Group("request", "method", "GET", "status", 200).
template <class... A>
requires(sizeof...(A) > 0) Attr Group(std::string key, const A&... args) {
  return Group(std::move(key), ToAttrs(args...));
}

}  // namespace kalvento::logx
