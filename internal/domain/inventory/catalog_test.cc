/*
 * Pins down when building a catalogue is refused and what its lookups answer. One test reads the
 * error codes of refused input; the other builds a single five-product catalogue and queries it by
 * PZN and by name, comparing outcomes and product ids.
 */
#include "internal/domain/inventory/catalog.h"

#include <gtest/gtest.h>

#include "internal/domain/inventory/inventory_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::inventory {
namespace {

using fixtures::CatalogItem;

TEST(Catalog, NewCatalogRefusals) {
  EXPECT_TRUE(apperr::HasCode(NewCatalog({}).error(), "inventory.catalog_unavailable"));
  // One blank id refuses the whole catalogue, with a code that differs from the one for an empty
  // list.
  EXPECT_TRUE(
      apperr::HasCode(NewCatalog({CatalogItem("a", "A", ""), CatalogItem(" ", "B", "")}).error(),
                      "inventory.unavailable"));
}

TEST(Catalog, Lookups) {
  const Catalog c = NewCatalog({
                                   CatalogItem("1", "Amnesia Haze 22", "PZN 0981-7302"),
                                   CatalogItem("2", "Amnesia Haze 18", "11111111"),
                                   CatalogItem("3", "Kush (THC 20)", "11111111"),
                                   CatalogItem("4", "kush thc 20", ""),
                                   CatalogItem("5", "%%", "22222222"),
                               })
                        .value();
  EXPECT_EQ(c.Len(), 5u);
  EXPECT_EQ(c.Names().size(), 4u);

  EXPECT_EQ(c.ByPZN("09817302").product.id, "1");
  EXPECT_EQ(c.ByPZN("11111111").outcome, MatchOutcome::kAmbiguous);
  // Product 4 has an empty PZN, yet an empty query must not find it.
  EXPECT_EQ(c.ByPZN("").outcome, MatchOutcome::kNone);
  EXPECT_EQ(c.ByPZN("22222222").product.id, "5");

  // Two products fold to the same name: ambiguous without a token match.
  EXPECT_EQ(c.Match("KUSH thc-20").outcome, MatchOutcome::kAmbiguous);
  // The token match, then the folded lookup of the candidate.
  CatalogLookup m = c.Match("amnesia haze 22 indoor");
  // Of product 1's tokens none is missing from the query, while product 2's "18" is.
  EXPECT_EQ(m.outcome, MatchOutcome::kUnique);
  EXPECT_EQ(m.product.id, "1");
  EXPECT_EQ(c.Match("amnesia haze").outcome, MatchOutcome::kAmbiguous);
  EXPECT_EQ(c.Match("gorilla glue").outcome, MatchOutcome::kNone);
}

}  // namespace
}  // namespace kalvento::domain::inventory
