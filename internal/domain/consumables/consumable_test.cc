/*
 * Tests the cost and summary functions, the German name order, and the errors that report a
 * missing item or a bad field. The price cases go from one item's rounded cost to the sum over a
 * list. The error cases check that the same error value can be read both as the service's own type
 * and as a general fault with a parameter.
 */
#include "internal/domain/consumables/consumable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/domain/consumables/error.h"
#include "internal/domain/consumables/names.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::consumables {
namespace {

Consumable Priced(std::optional<double> price, double per_order) {
  Consumable item;
  item.price_per_unit = price;
  item.per_order = per_order;
  return item;
}

TEST(CostTest, CostPerCustomerAndSummary) {
  // The three results differ in both members: a missing price gives ok false, while a price of 0
  // is a real cost of 0 with ok true.
  EXPECT_EQ(CostPerCustomer(Priced(0.35, 3)), (Cost{1.05, true}));
  EXPECT_EQ(CostPerCustomer(Priced(std::nullopt, 3)), (Cost{0, false}));
  EXPECT_EQ(CostPerCustomer(Priced(0, 3)), (Cost{0, true}));

  // The costs are 3 * 0.35 = 1.05 and 1 * 0.2 = 0.2, which sum to 1.25; the third item adds to
  // count but not to priced.
  const std::vector<Consumable> items = {Priced(0.35, 3), Priced(0.2, 1), Priced(std::nullopt, 2)};
  EXPECT_EQ(Summarise(items), (Summary{.count = 3, .priced = 2, .cost_per_customer = 1.25}));
  EXPECT_EQ(Summarise({}), Summary{});
  // A price of 0 counts as priced.
  EXPECT_EQ(Summarise({Priced(0, 1)}), (Summary{.count = 1, .priced = 1}));
}

TEST(CompareNamesTest, GermanNameOrder) {
  // The keys are "oko-beutel", "oase box" and "beutel". Plain byte order would put "Oase Box"
  // before "beutel", as capitals sort below small letters.
  std::vector<std::string> names = {"Öko-Beutel", "Oase Box", "beutel"};
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return CompareNames(a, b) < 0;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"beutel", "Oase Box", "Öko-Beutel"}));

  EXPECT_EQ(SortKey("  Größe ÜBER Ärger  "), "grosse uber arger");
  // The capital letter must be lower-cased first, because the replacement in SortKey matches only
  // the small "ß".
  EXPECT_EQ(SortKey("ẞ"), "ss");
  // Equal keys fall back to the names' bytes.
  EXPECT_LT(CompareNames("Beutel", "beutel"), 0);
  EXPECT_GT(CompareNames("beutel", "Beutel"), 0);
  EXPECT_EQ(CompareNames("beutel", "beutel"), 0);
  // Both keys are "mass", so the bytes decide: 's' is 0x73 and "ß" starts with 0xC3.
  EXPECT_LT(CompareNames("Mass", "Maß"), 0);
}

TEST(ErrorTest, TextsAndTheFaultItStandsFor) {
  struct Case {
    const char* name;
    errs::Error err;
    const char* text;
    apperr::Code code;
    const char* param;
    const char* value;
  };
  const Case cases[] = {
      {"no item", NoItem("vm-9"), R"(consumables: no item "vm-9")", "resource.not_found", "id",
       "vm-9"},
      {"required", Required(NameField()), "consumables: name is required", "validation.required",
       "field", "name"},
      {"out of range", OutOfRange(PerOrderField()), "consumables: perOrder is out of range",
       "validation.out_of_range", "field", "perOrder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Message(), c.text);
    auto own = errs::As<Error>(c.err);
    // Stops the test here on a failed lookup, before own is dereferenced below.
    ASSERT_TRUE(own);
    EXPECT_EQ(own->code(), c.code);
    EXPECT_TRUE(errs::Is(c.err, apperr::New(c.code)));
    auto fault = apperr::From(c.err);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code(), c.code);
    ASSERT_TRUE(fault->params());
    const apperr::ParamValue* value = fault->params()->Find(c.param);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::get<std::string>(*value), c.value);
  }
  // Matching goes by code, so a fault with another code must not match.
  EXPECT_FALSE(errs::Is(NoItem("vm-1"), apperr::New("validation.required")));
}

}  // namespace
}  // namespace kalvento::domain::consumables
