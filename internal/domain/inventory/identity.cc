/*
 * Turns product texts into forms that can be compared, and matches names by the words they share.
 * NameTokens is the base: NormalizedName joins its tokens into one folded text, and
 * TokenContainmentMatch compares them as sets. The functions keep no state and return their own
 * strings, so results do not depend on the lifetime of the input.
 */
#include "internal/domain/inventory/identity.h"

#include <algorithm>
#include <unordered_set>

#include "internal/domain/inventory/text.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::inventory {
namespace {

// Compares as sets, so order and repetition do not count: {"a", "a"} is contained in {"b", "a"}.
// Empty needles are contained in everything, which the two-token minimum in TokenContainmentMatch
// keeps out.
bool ContainsAll(const std::vector<std::string>& needles, const std::vector<std::string>& hay) {
  const std::unordered_set<std::string_view> set(hay.begin(), hay.end());
  return std::all_of(needles.begin(), needles.end(),
                     [&](const std::string& t) { return set.contains(t); });
}

// Whether either token list holds the other; with equal lengths the name's
// tokens are sought among the candidate's.
bool TokensMatch(const std::vector<std::string>& name, const std::vector<std::string>& cand) {
  if (cand.size() < name.size()) return ContainsAll(cand, name);
  return ContainsAll(name, cand);
}

}  // namespace

// Bytes suffice here: UTF-8 encodes characters outside ASCII without using ASCII bytes, so none
// can pass for a digit.
std::string NormPZN(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

KeyResult ProductKey(std::string_view id1, std::string_view id2, std::string_view slug,
                     std::string_view name) {
  const std::string_view id = !id1.empty() ? id1 : id2;
  if (std::string_view t = Trim(id); !t.empty()) return {std::string(t), true};
  if (std::string_view t = Trim(slug); !t.empty()) return {std::string(t), true};
  std::string key;
  const std::string lowered = Lower(Trim(name));
  // Words are split at white space and keep their punctuation, unlike in NameTokens: "Haze  22%"
  // becomes "haze-22%".
  for (std::string_view word : textfold::Fields(lowered)) {
    if (!key.empty()) key.push_back('-');
    key.append(word);
  }
  if (key.empty()) return {};
  return {std::move(key), true};
}

std::vector<std::string> NameTokens(std::string_view text) {
  const std::string lowered = Lower(text);
  std::vector<std::string> tokens;
  std::string current;
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const textfold::Rune r = textfold::DecodeRune(lowered, pos);
    // An invalid byte sequence separates words just as punctuation does.
    if (IsWordChar(r.value) && r.valid) {
      current.append(lowered, pos, r.size);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
    pos += r.size;
  }
  // A word that runs to the end of the text has no separator after it to store it.
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::string NormalizedName(std::string_view text) {
  std::string out;
  for (const std::string& token : NameTokens(text)) {
    if (!out.empty()) out.push_back(' ');
    out += token;
  }
  return out;
}

NameMatch TokenContainmentMatch(std::string_view name, std::span<const std::string> candidates) {
  const std::vector<std::string> wanted = NameTokens(name);
  if (wanted.size() < 2) return {};
  const std::string* found = nullptr;
  for (const std::string& candidate : candidates) {
    const std::vector<std::string> tokens = NameTokens(candidate);
    if (tokens.size() < 2 || !TokensMatch(wanted, tokens)) continue;
    if (found == nullptr) {
      found = &candidate;
    } else if (*found != candidate) {
      // Original texts are compared, not tokens: a repeated candidate stays unique, one differing
      // in case alone makes the answer ambiguous.
      return {"", MatchOutcome::kAmbiguous};
    }
  }
  if (found == nullptr) return {};
  return {*found, MatchOutcome::kUnique};
}

std::string GermanSortKey(std::string_view text) {
  const std::string lowered = Lower(text);
  std::string out;
  // Enough for the result, as no replacement is longer than the two bytes of the letter it
  // replaces.
  out.reserve(lowered.size());
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const textfold::Rune r = textfold::DecodeRune(lowered, pos);
    // Invalid sequences become 0 and reach the default branch, which copies their bytes unchanged.
    switch (r.valid ? r.value : 0) {
      case U'ß':
        out += "ss";
        break;
      case U'ä':
        out += 'a';
        break;
      case U'ö':
        out += 'o';
        break;
      case U'ü':
        out += 'u';
        break;
      default:
        out.append(lowered, pos, r.size);
    }
    pos += r.size;
  }
  return out;
}

}  // namespace kalvento::domain::inventory
