/*
 * Runs Join over a table of row and supplement lists and checks the state, key and price of each
 * result in row order. The merge callback counts its calls, so the test also sees whether rows
 * that were not matched reached it. A second test pins the text of each state.
 */
#include "internal/platform/enrichment/enrichment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvento::enrichment {
namespace {

struct Line {
  std::optional<std::string> product;
  std::string price;
  // Lets the test compare whole rows, so an unmatched row must come back with both fields
  // unchanged.
  bool operator==(const Line&) const = default;
};

struct Price {
  std::optional<std::string> product;
  std::string amount;
};

TEST(JoinTest, PairsOnlyUnambiguousKeys) {
  const Line keyless{std::nullopt, ""};
  struct Case {
    const char* name;
    std::vector<Line> rows;
    std::vector<Price> supplements;
    // This and want_prices need one entry per row, as the loop below indexes them by row without
    // checking their lengths.
    std::vector<State> want_states;
    std::vector<std::string> want_prices;
  };
  // In the last case "a" has one row and one supplement and takes "1.00", while "c" has one row
  // but two supplements and keeps "-".
  const Case cases[] = {
      {"no rows", {}, {{"a", "1.00"}}, {}, {}},
      {"no supplements", {{"a", ""}, keyless}, {}, {State::kMissing, State::kMissing}, {"", ""}},
      {"single pairing merges", {{"a", "0"}}, {{"a", "9.50"}}, {State::kMatched}, {"9.50"}},
      {"duplicate rows, no supplement",
       {{"b", "x"}, {"b", "y"}},
       {{"a", "1.00"}},
       {State::kAmbiguous, State::kAmbiguous},
       {"x", "y"}},
      {"duplicate rows, one supplement",
       {{"b", "x"}, {"b", "y"}},
       {{"b", "1.00"}},
       {State::kAmbiguous, State::kAmbiguous},
       {"x", "y"}},
      {"three supplements for one key",
       {{"c", "x"}},
       {{"c", "1"}, {"c", "2"}, {"c", "3"}},
       {State::kAmbiguous},
       {"x"}},
      {"keyless on both sides", {keyless}, {{std::nullopt, "5.00"}}, {State::kMissing}, {""}},
      {"mixed list keeps order and number",
       {{"d", "-"}, {"a", "-"}, keyless, {"c", "-"}, {"e", "-"}},
       {{"a", "1.00"}, {std::nullopt, "2.00"}, {"c", "3.00"}, {"c", "4.00"}, {"f", "6.00"}},
       {State::kMissing, State::kMatched, State::kMissing, State::kAmbiguous, State::kMissing},
       {"-", "1.00", "", "-", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int merges = 0;
    auto got = Join(
        c.rows, c.supplements, [](const Line& l) { return l.product; },
        [](const Price& p) { return p.product; },
        [&merges](Line row, const Price& p) {
          ++merges;
          row.price = p.amount;
          return row;
        });
    // Stops the case here on a wrong size, since the loop would otherwise index c.rows with
    // positions that may not exist.
    ASSERT_EQ(got.size(), c.rows.size());
    int matched = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].state, c.want_states[i]);
      EXPECT_EQ(got[i].value.product, c.rows[i].product);
      EXPECT_EQ(got[i].value.price, c.want_prices[i]);
      if (got[i].state == State::kMatched) {
        ++matched;
      } else {
        EXPECT_EQ(got[i].value, c.rows[i]);
      }
    }
    // Equal counts show that merge ran once per matched row and not for a row whose merged value
    // was then dropped.
    EXPECT_EQ(merges, matched);
  }
}

TEST(JoinTest, StatesHaveTheirWireTexts) {
  EXPECT_EQ(String(State::kMatched), "matched");
  EXPECT_EQ(String(State::kMissing), "missing");
  EXPECT_EQ(String(State::kAmbiguous), "ambiguous");
}

}  // namespace
}  // namespace kalvento::enrichment
