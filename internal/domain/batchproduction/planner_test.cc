#include "internal/domain/batchproduction/planner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/batchproduction/batchproduction_test_support.h"

namespace kalvento::domain::batchproduction {
namespace {

using fixtures::At;
using fixtures::Nord;
using fixtures::Stocked;

const clock::Instant kNow = At("2025-04-01T10:00:00Z");

OrderItem Item(Milligrams grams, std::string_view pzn = "12345678") {
  return OrderItem{
      .name = "", .pzn = std::string(pzn), .product_id = "", .product_key = "", .grams = grams};
}

std::vector<OrderPlan> Plan(const std::vector<PlanOrder>& orders, const std::vector<Batch>& runs) {
  return PlanOrders(Nord(), orders, runs, fixtures::TestVerifiers(), kNow);
}

TEST(PlannerTest, PackagesComeFromTheEarliestExpiringRuns) {
  const std::vector<Batch> runs = {Stocked("B", 3, 5000, 60), Stocked("A", 1, 5000, 10)};
  auto plans = Plan({{"o1", {Item(15000)}}}, runs);
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_TRUE(plans[0].covered);
  ASSERT_EQ(plans[0].matches.size(), 2u);
  EXPECT_EQ(plans[0].matches[0],
            (Match{runs[1].nr, runs[1].storage_location, "Amnesia Haze", 1, 1, 0}));
  EXPECT_EQ(plans[0].matches[1].nr.String(), "B-D07");
  EXPECT_EQ(plans[0].matches[1].packages, 2);
  EXPECT_EQ(plans[0].matches[1].remaining, 1);
}

TEST(PlannerTest, EarlierOrdersComeFirst) {
  const std::vector<Batch> runs = {Stocked("A", 3)};
  auto plans = Plan({{"o1", {Item(10000)}}, {"o2", {Item(10000)}}}, runs);
  EXPECT_TRUE(plans[0].covered);
  EXPECT_FALSE(plans[1].covered);
  EXPECT_EQ(plans[1].code, "batch.plan_insufficient_stock");
  EXPECT_TRUE(plans[1].matches.empty());

  // A partly covered order still takes its packages.
  plans = Plan({{"o1", {Item(10000), Item(5000, "999")}}, {"o2", {Item(10000)}}}, runs);
  EXPECT_FALSE(plans[0].covered);
  EXPECT_TRUE(plans[0].Partial());
  EXPECT_EQ(plans[0].code, "batch.plan_no_match");
  EXPECT_EQ(plans[1].code, "batch.plan_insufficient_stock");

  // An order with an unusable item takes nothing, so the next one is served.
  plans = Plan({{"o1", {Item(10000), Item(0)}}, {"o2", {Item(10000)}}}, runs);
  EXPECT_EQ(plans[0].code, "batch.plan_invalid_item");
  EXPECT_TRUE(plans[0].matches.empty());
  EXPECT_TRUE(plans[1].covered);
}

TEST(PlannerTest, ItemCodes) {
  Batch unverified = Stocked("U", 5);
  unverified.notes = "changed after release";
  Batch expired = Stocked("E", 5, 5000, -1);
  const std::vector<Batch> mixed_keys = {Stocked("A", 5, 5000, 30, "12345678", "one"),
                                         Stocked("B", 5, 5000, 40, "12345678", "two")};
  const std::vector<Batch> mixed_sizes = {Stocked("A", 5, 5000), Stocked("B", 5, 10000)};
  Batch named = Stocked("N", 5, 5000, 30, "", "");
  named.product.name = "amnesia-haze";
  named.signature.reset();
  named.status = Status::kOpen;
  Releaser releaser(std::make_unique<fixtures::TestClock>(named.created_at),
                    std::make_shared<fixtures::TestSigner>(), nullptr);
  ASSERT_TRUE(releaser.Release(Nord(), &named, {"A", {}, {}}));
  struct Case {
    const char* name;
    std::vector<Batch> runs;
    std::vector<OrderItem> items;
    const char* code;  // "" covered
  };
  const Case cases[] = {
      {"whole packages", {Stocked("A", 5)}, {Item(10000)}, ""},
      {"not a multiple", {Stocked("A", 5)}, {Item(7500)}, "batch.plan_no_match"},
      {"unknown product", {Stocked("A", 5)}, {Item(5000, "1")}, "batch.plan_no_match"},
      {"release broken", {unverified}, {Item(5000)}, "batch.plan_release_integrity_invalid"},
      {"expired", {expired}, {Item(5000)}, "batch.plan_insufficient_stock"},
      {"sold out", {Stocked("A", 0)}, {Item(5000)}, "batch.plan_insufficient_stock"},
      {"pzn with separators", {Stocked("A", 5)}, {Item(5000, "PZN 1234-5678")}, ""},
      {"ambiguous product", mixed_keys, {Item(5000)}, "batch.plan_ambiguous_product"},
      {"ambiguous size", mixed_sizes, {Item(10000)}, "batch.plan_ambiguous_package_size"},
      {"by name",
       {named},
       {OrderItem{
           .name = "Amnesia  Haze", .pzn = "", .product_id = "", .product_key = "", .grams = 5000}},
       ""},
      {"pzn without digits", {Stocked("A", 5)}, {Item(5000, "PZN")}, "batch.plan_invalid_item"},
      {"no identity", {Stocked("A", 5)}, {Item(5000, "")}, "batch.plan_invalid_item"},
      {"over 10 kg", {Stocked("A", 5)}, {Item(10'000'001)}, "batch.plan_invalid_item"},
      {"id too long",
       {Stocked("A", 5)},
       {OrderItem{.name = "",
                  .pzn = "1",
                  .product_id = std::string(129, 'x'),
                  .product_key = "",
                  .grams = 5000}},
       "batch.plan_invalid_item"},
      {"name too long",
       {Stocked("A", 5)},
       {OrderItem{.name = std::string(301, 'x'),
                  .pzn = "1",
                  .product_id = "",
                  .product_key = "",
                  .grams = 5000}},
       "batch.plan_invalid_item"},
      {"no items", {Stocked("A", 5)}, {}, "batch.plan_no_items"},
      {"101 items",
       {Stocked("A", 5)},
       std::vector<OrderItem>(101, Item(5000)),
       "batch.plan_invalid_item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plans = Plan({{"o", c.items}}, c.runs);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].code, c.code);
    EXPECT_EQ(plans[0].covered, std::string(c.code).empty());
    EXPECT_EQ(plans[0].number, "o");
  }
}

TEST(PlannerTest, Folding) {
  EXPECT_EQ(FoldProductName("Amnesia Haze #1 (10 g)"), "amnesia haze 1 10 g");
  EXPECT_EQ(FoldProductName("  GRÜNE--Blüte\u00a0\u0663 "), "grüne blüte \u0663");
  EXPECT_EQ(FoldProductName("\xff"), "");
  EXPECT_EQ((Customer{" Anna ", ""}).FullName(), "Anna");
  EXPECT_EQ((Customer{" Anna ", " Muster "}).FullName(), "Anna Muster");
}

}  // namespace
}  // namespace kalvento::domain::batchproduction
