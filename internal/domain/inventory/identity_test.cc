/*
 * Checks the folding of PZNs, names and sort keys, and the matching of names by their tokens.
 * Expected values are written out literally, so a change in folding, which would alter stored keys
 * or lookups, shows up here as a differing text.
 */
#include "internal/domain/inventory/identity.h"

#include <gtest/gtest.h>

namespace kalvento::domain::inventory {
namespace {

TEST(Identity, NormPZN) {
  EXPECT_EQ(NormPZN("PZN 0981-7302"), "09817302");
  EXPECT_EQ(NormPZN("PZN"), "");
  EXPECT_EQ(NormPZN("１２3"), "3");  // only ASCII digits count
}

// A first identifier of blanks is still chosen over the second, because emptiness is tested before
// trimming; it then trims to nothing and the slug is used. In the last case the name is a lone
// tab, which holds no word, so no key results.
TEST(Identity, ProductKey) {
  struct Case {
    const char* name;
    const char* id1;
    const char* id2;
    const char* slug;
    const char* product;
    const char* key;
    bool ok;
  } cases[] = {
      {"first identifier trimmed", " PZN 0981-7302 ", "x", "s", "n", "PZN 0981-7302", true},
      {"second identifier", "", " id-2 ", "s", "n", "id-2", true},
      {"blank first falls to slug", "  ", "id-2", "slug", "n", "slug", true},
      {"name words", "", "", " ", "  Amnesia\tHaze  22% ", "amnesia-haze-22%", true},
      {"nothing", " ", "", " ", "\t", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyResult got = ProductKey(c.id1, c.id2, c.slug, c.product);
    EXPECT_EQ(got.key, c.key);
    EXPECT_EQ(got.ok, c.ok);
  }
}

TEST(Identity, TokensAndFoldedNames) {
  EXPECT_EQ(NameTokens("Amnesia Haze (22/1)"),
            (std::vector<std::string>{"amnesia", "haze", "22", "1"}));
  EXPECT_EQ(NormalizedName("Amnesia Haze 22%"), "amnesia haze 22");
  // The percent sign and brackets only separate, so "22%" and "(22 %)" fold to the same name.
  EXPECT_EQ(NormalizedName("amnesia haze (22 %)"), "amnesia haze 22");
  EXPECT_EQ(NormalizedName("ÖL öl"), "öl öl");
  // A name without letters or digits folds to the empty text.
  EXPECT_EQ(NormalizedName("%%"), "");
}

TEST(Identity, TokenContainmentMatch) {
  const std::vector<std::string> two = {"Amnesia Haze 22", "Amnesia Haze 18"};
  const std::vector<std::string> one = {"Amnesia Haze 22"};
  // "Haze" has a single token and is skipped; the repeated text counts as one candidate.
  const std::vector<std::string> twice = {"Amnesia Haze 22", "Haze", "Amnesia Haze 22"};
  // Both entries yield equal tokens but are different texts, so the query cannot decide between
  // them.
  const std::vector<std::string> case_differs = {"Amnesia Haze 22", "amnesia haze 22"};
  struct Case {
    const char* name;
    const char* query;
    const std::vector<std::string>* candidates;
    const char* candidate;
    MatchOutcome outcome;
  } cases[] = {
      {"one token", "Haze", &one, "", MatchOutcome::kNone},
      {"two candidates", "amnesia haze", &two, "", MatchOutcome::kAmbiguous},
      {"candidate inside name", "amnesia haze 22 thc", &one, "Amnesia Haze 22",
       MatchOutcome::kUnique},
      {"same text twice", "amnesia haze", &twice, "Amnesia Haze 22", MatchOutcome::kUnique},
      {"texts differ only in case", "amnesia haze", &case_differs, "", MatchOutcome::kAmbiguous},
      {"equal length, other tokens", "amnesia kush 22", &one, "", MatchOutcome::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NameMatch got = TokenContainmentMatch(c.query, *c.candidates);
    EXPECT_EQ(got.candidate, c.candidate);
    EXPECT_EQ(got.outcome, c.outcome);
  }
}

TEST(Identity, GermanSortKey) {
  EXPECT_EQ(GermanSortKey("Ärzte"), "arzte");
  EXPECT_EQ(GermanSortKey("ARZTE"), "arzte");
  // Blanks at the ends survive, as the key is not trimmed.
  EXPECT_EQ(GermanSortKey(" Straße "), " strasse ");
  EXPECT_EQ(GermanSortKey("Öl A"), "ol a");
  // Only the umlauts and "ß" are replaced; "é" keeps its accent.
  EXPECT_EQ(GermanSortKey("Üé"), "ué");
}

}  // namespace
}  // namespace kalvento::domain::inventory
