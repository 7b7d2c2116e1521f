#pragma once

// Product identity: PZN digits, product keys, name tokens and the name match
// by token containment, and the German sort key of lists shown to staff.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/kind.h"

namespace kalvento::domain::inventory {

// The ASCII digits of the text in their order; no padding, no length check.
std::string NormPZN(std::string_view text);

// The identity of a product without catalogue identifier: the first
// non-empty identifier trimmed (one of blanks falls through to the slug, not
// to the second identifier), else the trimmed slug, else the name's words
// lower-cased and joined with "-". ok = false when none gives a key.
struct KeyResult {
  std::string key;
  bool ok = false;
};
KeyResult ProductKey(std::string_view id1, std::string_view id2, std::string_view slug,
                     std::string_view name);

// The lower-cased words of the text (runs of letters and digits), duplicates
// kept.
std::vector<std::string> NameTokens(std::string_view text);

// The tokens joined by one space: the folded name products are indexed under.
std::string NormalizedName(std::string_view text);

// The candidate whose tokens contain the name's tokens or are contained in
// them. Names and candidates of fewer than two tokens never match; two
// matching candidates of different texts make the answer ambiguous.
struct NameMatch {
  std::string candidate;
  MatchOutcome outcome = MatchOutcome::kNone;
};
NameMatch TokenContainmentMatch(std::string_view name, std::span<const std::string> candidates);

// Lower case with "ß" as "ss" and "ä", "ö", "ü" as "a", "o", "u"; nothing
// else changes and nothing is trimmed.
std::string GermanSortKey(std::string_view text);

}  // namespace kalvento::domain::inventory
