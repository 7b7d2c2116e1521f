#pragma once

// One table of (value, name) pairs per enum drives both the value's name and
// the parsing of the name, so the two cannot drift apart. The table is built
// while compiling and must list every enumerator of its enum: an enumerator
// added later without a table entry fails the build at the table, instead of
// printing as an empty or unknown word at run time.
//
//   constexpr auto kRooms = enumtable::Of<Room>({
//       {Room::kNone, enumtable::kUnnamed},  // listed, but has no name
//       {Room::kOffice, "office"},
//       {Room::kOffice, "buero"},            // a second name: accepted when parsing
//   });
//   kRooms.Name(Room::kOffice)   -> "office"
//   kRooms.Parse("buero")        -> Room::kOffice
//
// The enumerators are found by asking the compiler whether each value from
// -16 (0 for an unsigned enum) to 127 has a name; an entry outside that range
// is refused, so the tables serve enums with small values. Each probed value
// costs the compiler an instantiation, which is why the range is not wider.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kalvento::enumtable {

// Marks an enumerator that is listed (so the table is complete) but has no
// name: Name gives the empty text or the caller's fallback, Parse never
// yields it.
struct Unnamed {};
inline constexpr Unnamed kUnnamed;

template <class E>
struct Entry {
  constexpr Entry() = default;
  constexpr Entry(E v, std::string_view n) : value(v), name(n), named(true) {}
  constexpr Entry(E v, Unnamed) : value(v), named(false) {}

  E value{};
  std::string_view name;
  bool named = false;
};

namespace detail {

// Called only while compiling, where they are not allowed: the compiler's
// error names the function that says what is wrong with the table.
void TableMissesAnEnumerator();
void TableListsAValueThatIsNoEnumerator();
void TableGivesTheSameNameTwice();
void TableListsAnEnumeratorWithNameAndUnnamed();

constexpr bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The compiler spells V in this function's own name: an enumerator by its
// name ("[with auto V = ns::Room::kOffice]", "[V = ns::Room::kOffice]"), any
// other value as a cast of a number ("(ns::Room)7").
template <auto V>
consteval bool IsEnumerator() {
  std::string_view text = __PRETTY_FUNCTION__;
  std::size_t end = text.rfind(']');
  std::size_t begin = end;
  while (begin > 0 && IsIdentifierChar(text[begin - 1])) --begin;
  return begin < end && !(text[begin] >= '0' && text[begin] <= '9');
}

template <class E>
struct Range {
  using U = std::underlying_type_t<E>;
  static constexpr long long kLow = std::is_signed_v<U> ? -16 : 0;
  static constexpr long long kHigh = 127;
  static constexpr std::size_t kSize = static_cast<std::size_t>(kHigh - kLow + 1);
};

template <class E, std::size_t... I>
consteval std::array<bool, sizeof...(I)> Probe(std::index_sequence<I...>) {
  return {IsEnumerator<static_cast<E>(Range<E>::kLow + static_cast<long long>(I))>()...};
}

// Whether each value of the range is an enumerator, indexed from kLow.
template <class E>
inline constexpr std::array<bool, Range<E>::kSize> kEnumerators =
    Probe<E>(std::make_index_sequence<Range<E>::kSize>());

template <class E>
consteval bool InRangeEnumerator(E value) {
  long long v = static_cast<long long>(value);
  if (v < Range<E>::kLow || v > Range<E>::kHigh) return false;
  return kEnumerators<E>[static_cast<std::size_t>(v - Range<E>::kLow)];
}

constexpr char FoldASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldASCII(a[i]) != FoldASCII(b[i])) return false;
  }
  return true;
}

}  // namespace detail

// A complete table; made only by Of, so every table in the tree is checked.
template <class E, std::size_t N>
class Table {
 public:
  // The name of the value: its first named entry. Empty for an unnamed
  // enumerator or a value outside the enum.
  constexpr std::string_view Name(E value) const { return NameOr(value, {}); }
  constexpr std::string_view NameOr(E value, std::string_view fallback) const {
    for (const Entry<E>& e : entries_) {
      if (e.value == value && e.named) return e.name;
    }
    return fallback;
  }
  // Whether the value has a name.
  constexpr bool Named(E value) const {
    for (const Entry<E>& e : entries_) {
      if (e.value == value && e.named) return true;
    }
    return false;
  }
  // The value named exactly (byte for byte) by text.
  constexpr std::optional<E> Parse(std::string_view text) const {
    for (const Entry<E>& e : entries_) {
      if (e.named && e.name == text) return e.value;
    }
    return std::nullopt;
  }
  // The value named by text with ASCII letters compared without case.
  constexpr std::optional<E> ParseFoldingCase(std::string_view text) const {
    for (const Entry<E>& e : entries_) {
      if (e.named && detail::EqualFoldASCII(e.name, text)) return e.value;
    }
    return std::nullopt;
  }
  // The entries in table order, aliases and unnamed ones included.
  constexpr std::span<const Entry<E>> Entries() const { return entries_; }

 private:
  template <class F, std::size_t M>
  friend consteval Table<F, M> Of(const Entry<F> (&entries)[M]);

  consteval explicit Table(const Entry<E> (&entries)[N]) {
    for (std::size_t i = 0; i < N; ++i) entries_[i] = entries[i];
  }

  std::array<Entry<E>, N> entries_ = {};
};

// Checks the entries and makes the table: every enumerator is listed, named
// or unnamed; no listed value lies outside the enum; no name is given twice;
// an enumerator is either unnamed or named (by one name and any aliases).
template <class E, std::size_t N>
consteval Table<E, N> Of(const Entry<E> (&entries)[N]) {
  static_assert(std::is_scoped_enum_v<E>, "tables are made for enum classes");
  for (std::size_t i = 0; i < N; ++i) {
    if (!detail::InRangeEnumerator(entries[i].value)) detail::TableListsAValueThatIsNoEnumerator();
    for (std::size_t j = 0; j < i; ++j) {
      if (entries[i].named && entries[j].named && entries[i].name == entries[j].name) {
        detail::TableGivesTheSameNameTwice();
      }
      if (entries[i].value == entries[j].value && entries[i].named != entries[j].named) {
        detail::TableListsAnEnumeratorWithNameAndUnnamed();
      }
    }
  }
  constexpr auto& enumerators = detail::kEnumerators<E>;
  for (std::size_t k = 0; k < enumerators.size(); ++k) {
    if (!enumerators[k]) continue;
    E value = static_cast<E>(detail::Range<E>::kLow + static_cast<long long>(k));
    bool listed = false;
    for (std::size_t i = 0; i < N; ++i) listed = listed || entries[i].value == value;
    if (!listed) detail::TableMissesAnEnumerator();
  }
  return Table<E, N>(entries);
}

}  // namespace kalvento::enumtable
