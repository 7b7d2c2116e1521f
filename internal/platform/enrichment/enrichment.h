#pragma once

// Keyed joins: completes rows with data from a list of supplements sharing a
// key with them, merging a row only when its pairing is unambiguous on both
// sides, and says for every row how it fared.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::enrichment {

enum class State {
  kMatched,    // one supplement, no other row with the key: the row was merged
  kMissing,    // no key, or no supplement with it: the row is unchanged
  kAmbiguous,  // the key is on several rows or several supplements: unchanged
};

inline constexpr auto kStates = enumtable::Of<State>({
    {State::kMatched, "matched"},
    {State::kMissing, "missing"},
    {State::kAmbiguous, "ambiguous"},
});

// The wire text: "matched", "missing" or "ambiguous".
constexpr std::string_view String(State s) { return kStates.Name(s); }

template <class Row>
struct Result {
  Row value;
  State state = State::kMissing;
};

// Joins rows with supplements, one result per row in row order.
//   row_key(row) -> std::optional<Key>: an absent key pairs with nothing; it
//     is called twice per row and must answer the same both times.
//   supplement_key(supplement) -> std::optional<Key>: absent keys are ignored.
//   merge(row, supplement) -> Row: called only for matched rows.
// Key must be equality-comparable and hashable through std::hash<Key>.
template <class Row, class Supplement, class RowKey, class SupplementKey, class Merge>
std::vector<Result<Row>> Join(const std::vector<Row>& rows,
                              const std::vector<Supplement>& supplements, RowKey row_key,
                              SupplementKey supplement_key, Merge merge) {
  using Key = typename std::invoke_result_t<RowKey&, const Row&>::value_type;
  constexpr std::ptrdiff_t kAmbiguous = -1;

  std::unordered_map<Key, std::size_t> rows_per_key;
  for (const Row& row : rows) {
    if (std::optional<Key> key = row_key(row)) ++rows_per_key[*std::move(key)];
  }
  std::unordered_map<Key, std::ptrdiff_t> supplement_at;
  for (std::size_t i = 0; i < supplements.size(); ++i) {
    std::optional<Key> key = supplement_key(supplements[i]);
    if (!key) continue;
    auto [it, inserted] =
        supplement_at.try_emplace(*std::move(key), static_cast<std::ptrdiff_t>(i));
    if (!inserted) it->second = kAmbiguous;
  }

  std::vector<Result<Row>> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    Result<Row> result{row, State::kMissing};
    if (std::optional<Key> key = row_key(row)) {
      if (auto count = rows_per_key.find(*key); count != rows_per_key.end() && count->second > 1) {
        result.state = State::kAmbiguous;
      } else if (auto it = supplement_at.find(*key); it != supplement_at.end()) {
        if (it->second == kAmbiguous) {
          result.state = State::kAmbiguous;
        } else {
          result.value = merge(row, supplements[static_cast<std::size_t>(it->second)]);
          result.state = State::kMatched;
        }
      }
    }
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace kalvento::enrichment
