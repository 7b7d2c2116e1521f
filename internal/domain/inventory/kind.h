#pragma once

// Product kinds and the outcome of product lookups.

#include <string>
#include <string_view>

namespace kalvento::domain::inventory {

enum class Kind : int {
  kUndeclared = 0,
  kFlower = 1,
  kExtract = 2,
};

// "undeclared", "flower", "extract"; any other value is "undeclared".
std::string_view String(Kind kind);

// The kind a text names: "bluete", "blüte" and "flower" are flowers,
// "extract" and "extrakt" extracts (trimmed, any case). Anything else names
// no kind (ok = false), "undeclared" included.
struct ParsedKind {
  Kind kind = Kind::kUndeclared;
  bool ok = false;
};
ParsedKind ParseKind(std::string_view text);

// The kind of a product from up to three kind texts (the first non-empty one
// decides) and, when they name none, from the product name (extract words and
// the word "öl" make an extract). Never kUndeclared.
Kind KindOf(std::string_view t1, std::string_view t2, std::string_view t3, std::string_view name);

// Whether the lower-cased text holds "öl" as a word of its own.
bool ContainsOilWord(std::string_view lowered);

// The result of a lookup by PZN or by name.
enum class MatchOutcome : int {
  kNone = 0,
  kAmbiguous = 1,
  kUnique = 2,
};

// "none", "ambiguous", "unique".
std::string_view String(MatchOutcome outcome);

}  // namespace kalvento::domain::inventory
