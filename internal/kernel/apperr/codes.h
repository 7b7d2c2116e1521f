#pragma once

// The fault-code registry: every expected failure's wire code with the HTTP
// status it is answered with and the fault number users read out to support.
// The table is fixed at build time and read-only; a Code can only name one
// of its entries, so a misspelt code in the source fails the build instead of
// becoming a 500 at run time.

#include <compare>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/apperr/registry_table.h"

namespace kalvento::apperr {

// A four-digit fault number; its first digit says who can put the fault right.
class Number {
 public:
  constexpr explicit Number(int value) : value_(value) {}

  constexpr int value() const { return value_; }
  // 1 input, 2 sign-in and rights, 3 device, 4 other end, 5 setup, 6 rule,
  // 7 standing with the account service, 9 fault for support.
  constexpr int Class() const { return value_ / 1000; }
  // "KV-1067".
  std::string String() const;

  friend constexpr auto operator<=>(Number, Number) = default;

 private:
  int value_;
};

namespace detail {

// Called only while compiling, where it is not allowed: the compiler's error
// names this function when a code literal is not in the registry.
void CodeIsNotInTheRegistry();

consteval const RegistryEntry* EntryOf(std::string_view text) {
  for (const RegistrySection& section : RegistrySections()) {
    for (const RegistryEntry& entry : section.entries) {
      if (entry.code == text) return &entry;
    }
  }
  CodeIsNotInTheRegistry();
  return nullptr;
}

}  // namespace detail

// A registered wire code: area and reason joined by a dot ("order.not_found").
// Made from a string literal, checked against the registry while compiling;
// text from outside goes through ParseCode. Codes compare byte for byte.
class Code {
 public:
  // internal.error: the code of a fault nobody named.
  constexpr Code() : entry_(detail::EntryOf("internal.error")) {}
  // Only a literal of a registered code compiles.
  consteval Code(const char* text)  // NOLINT: literals are codes
      : entry_(detail::EntryOf(text)) {}

  constexpr std::string_view String() const { return entry_->code; }
  constexpr int Status() const { return entry_->status; }
  constexpr Number FaultNumber() const { return Number(entry_->number); }

  friend constexpr bool operator==(Code a, Code b) { return a.entry_ == b.entry_; }
  friend constexpr std::strong_ordering operator<=>(Code a, Code b) {
    return a.String() <=> b.String();
  }

 private:
  friend std::optional<Code> ParseCode(std::string_view text);
  constexpr explicit Code(const RegistryEntry* entry) : entry_(entry) {}

  const RegistryEntry* entry_;
};

// Test output shows a code as its wire text.
void PrintTo(Code code, std::ostream* os);

// The registered code spelt exactly as text; nothing when text is not in the
// registry. The one way from outside text (a code read off the wire) to a
// Code.
std::optional<Code> ParseCode(std::string_view text);

// The status registered for code text; nothing when it is not registered.
std::optional<int> RegisteredStatus(std::string_view code);

// The fault number registered for code text; nothing when it is not
// registered.
std::optional<Number> NumberOf(std::string_view code);

// Every registered code, sorted ascending by bytes (a fresh copy).
std::vector<Code> Codes();

}  // namespace kalvento::apperr
