// Include guards, not #pragma once: included by the precompiled format.h.
#ifndef KALVENTO_PLATFORM_FORMAT_FORMAT_STRING_H_
#define KALVENTO_PLATFORM_FORMAT_FORMAT_STRING_H_

// A format checked while compiling against the types of the arguments it is
// given. Sprintf, errs::Errorf and every other call taking a format take a
// FormatString, so a format with a verb the printer does not know, with more
// or fewer verbs than arguments, or with a verb that cannot print its
// argument's type fails the build instead of printing "%!d(string=…)" at
// run time. A format made at run time (a user's template) goes through
// SprintfRuntime or errs::ErrorfRuntime, which print the mismatch instead.

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kalvento::format {

// Types that behave like the system's error values: testable for presence and
// printable through Message(). %v/%s print the message, %q quotes it and %w
// prints it and marks the argument as wrapped (see FormatWrapping).
template <class T>
concept ErrorLike = requires(const T& e) {
  { e.Message() } -> std::convertible_to<std::string>;
  {static_cast<bool>(e)};
};

// Types with a text form (identifiers, codes): printed like a string.
template <class T>
concept Stringer = !ErrorLike<T> && requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

namespace detail {

// The verbs as bits of a mask; a mask says which verbs print an argument.
constexpr std::string_view kVerbs = "vTsqdwtxXoObcUeEfFgG";
// Bit for an argument that may stand for a '*' width or precision.
constexpr std::uint32_t kStar = std::uint32_t{1} << 31;

// The bit of each ASCII verb, 0 for every other byte: one lookup per verb
// keeps the check cheap across the tree's many calls.
struct VerbBits {
  std::uint32_t bit[128] = {};
};
constexpr VerbBits MakeVerbBits() {
  VerbBits table;
  for (std::size_t k = 0; k < kVerbs.size(); ++k) {
    table.bit[static_cast<unsigned char>(kVerbs[k])] = std::uint32_t{1} << k;
  }
  return table;
}
inline constexpr VerbBits kVerbBits = MakeVerbBits();

constexpr std::uint32_t BitOf(char verb) {
  const auto c = static_cast<unsigned char>(verb);
  return c < 128 ? kVerbBits.bit[c] : 0;
}

constexpr std::uint32_t Verbs(std::string_view verbs) {
  std::uint32_t mask = 0;
  for (const char v : verbs) mask |= BitOf(v);
  return mask;
}

// What format.cc prints without a "%!verb(...)" report, per kind of value.
constexpr std::uint32_t kBoolVerbs = Verbs("vTt");
constexpr std::uint32_t kIntegerVerbs = Verbs("vTdboOxXcqU") | kStar;
constexpr std::uint32_t kFloatVerbs = Verbs("vTbgGxXfeEF");
constexpr std::uint32_t kStringVerbs = Verbs("vTsxXq");
constexpr std::uint32_t kErrorVerbs = Verbs("vTwsxXq");
constexpr std::uint32_t kDurationVerbs = Verbs("vTsxXqdboOcU") | kStar;
constexpr std::uint32_t kPointerVerbs = Verbs("vT");
// A type the table does not know (converted to an argument some other way)
// is not checked.
constexpr std::uint32_t kAnyVerbs = ~std::uint32_t{0};

template <class T>
struct IsDuration : std::false_type {};
template <class Rep, class Period>
struct IsDuration<std::chrono::duration<Rep, Period>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {
  using Element = T;
};

// The verbs that print a T, in the order format::Arg chooses its kind.
template <class T>
constexpr std::uint32_t VerbsOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::same_as<U, bool>) {
    return kBoolVerbs;
  } else if constexpr (std::integral<U>) {
    return kIntegerVerbs;
  } else if constexpr (std::same_as<U, double> || std::same_as<U, float>) {
    return kFloatVerbs;
  } else if constexpr (IsDuration<U>::value) {
    return kDurationVerbs;
  } else if constexpr (ErrorLike<U>) {
    return kErrorVerbs;
  } else if constexpr (Stringer<U> || std::convertible_to<const U&, std::string_view>) {
    return kStringVerbs;
  } else if constexpr (IsList<U>::value) {
    // A list prints each element with the verb, never wraps, and a list of
    // bytes prints as the text it holds under the text verbs.
    using E = typename IsList<U>::Element;
    std::uint32_t mask = (VerbsOf<E>() & ~Verbs("w") & ~kStar) | Verbs("vT");
    if constexpr (std::same_as<E, char> || std::same_as<E, unsigned char>) {
      mask |= kStringVerbs;
    }
    return mask;
  } else if constexpr (std::same_as<U, std::nullptr_t>) {
    return kPointerVerbs;
  } else {
    return kAnyVerbs;
  }
}

// Called only while compiling, where they are not allowed: the compiler's
// error names the function that says what is wrong with the format.
void FormatHasAnUnknownVerb();
void FormatHasMoreVerbsThanArguments();
void FormatHasMoreArgumentsThanVerbs();
void FormatVerbCannotPrintItsArgument();
void FormatEndsWithoutAVerb();
void FormatHasABadArgumentIndex();
void FormatStarNeedsAnIntegerArgument();

// Reads an argument index "[n]" (n from 1) at p[i] when there is one.
// Returns false when there is none; a malformed or out-of-range index fails.
constexpr bool ReadIndex(const char* p, std::size_t size, std::size_t& i, std::size_t& arg,
                         std::size_t count) {
  if (i >= size || p[i] != '[') return false;
  std::size_t j = i + 1;
  std::size_t n = 0;
  while (j < size && p[j] >= '0' && p[j] <= '9' && n <= count) {
    n = n * 10 + static_cast<std::size_t>(p[j] - '0');
    ++j;
  }
  if (j == i + 1 || j >= size || p[j] != ']' || n == 0 || n > count) {
    FormatHasABadArgumentIndex();
  }
  arg = n - 1;
  i = j + 1;
  return true;
}

// Walks the format like the printer does and refuses what it would report.
// masks[k] holds the verbs that print argument k.
constexpr void CheckFormat(std::string_view format, const std::uint32_t* masks, std::size_t count) {
  const char* p = format.data();
  const std::size_t size = format.size();
  std::size_t arg = 0;
  bool reordered = false;
  // Arguments a verb or '*' consumed, for formats that choose them by index.
  std::uint64_t used = 0;
  std::size_t i = 0;
  while (i < size) {
    if (p[i++] != '%') continue;
    while (i < size && (p[i] == '#' || p[i] == '0' || p[i] == '+' || p[i] == '-' || p[i] == ' ')) {
      ++i;
    }
    // Width, then precision: digits, or '*' taking an integer argument.
    bool after_index = false;
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (i >= size || p[i] != '.') break;
        ++i;
        if (after_index) FormatHasABadArgumentIndex();  // "%[3].2d"
      }
      after_index = ReadIndex(p, size, i, arg, count);
      reordered = reordered || after_index;
      if (i < size && p[i] == '*') {
        ++i;
        if (arg >= count) FormatHasMoreVerbsThanArguments();
        if ((masks[arg] & kStar) == 0) FormatStarNeedsAnIntegerArgument();
        if (arg < 64) used |= std::uint64_t{1} << arg;
        ++arg;
        after_index = false;
      } else {
        const std::size_t start = i;
        while (i < size && p[i] >= '0' && p[i] <= '9') ++i;
        if (part == 0 && after_index && i > start) FormatHasABadArgumentIndex();  // "%[3]2d"
      }
    }
    if (!after_index) reordered = ReadIndex(p, size, i, arg, count) || reordered;
    if (i >= size) FormatEndsWithoutAVerb();
    const char verb = p[i++];
    if (verb == '%') continue;  // "%%" takes no argument
    const std::uint32_t bit = BitOf(verb);
    if (bit == 0) FormatHasAnUnknownVerb();
    if (arg >= count) FormatHasMoreVerbsThanArguments();
    if ((masks[arg] & bit) == 0) FormatVerbCannotPrintItsArgument();
    if (arg < 64) used |= std::uint64_t{1} << arg;
    ++arg;
  }
  if (!reordered) {
    if (arg < count) FormatHasMoreArgumentsThanVerbs();
  } else {
    for (std::size_t k = 0; k < count && k < 64; ++k) {
      if ((used & (std::uint64_t{1} << k)) == 0) FormatHasMoreArgumentsThanVerbs();
    }
  }
}

}  // namespace detail

// A format for arguments of the types A...; only a literal (or another
// constant) whose verbs fit those arguments compiles. Functions take it as
// FormatString<std::type_identity_t<A>...> so that A comes from the
// arguments alone.
template <class... A>
class FormatString {
 public:
  consteval FormatString(const char* text)  // NOLINT: literals are formats
      : FormatString(std::string_view(text)) {}
  consteval FormatString(std::string_view text)  // NOLINT: and so are constants
      : text_(text) {
    const std::array<std::uint32_t, sizeof...(A)> masks{detail::VerbsOf<A>()...};
    detail::CheckFormat(text_, masks.data(), masks.size());
  }

  constexpr std::string_view get() const { return text_; }

 private:
  std::string_view text_;
};

}  // namespace kalvento::format

#endif  // KALVENTO_PLATFORM_FORMAT_FORMAT_STRING_H_
