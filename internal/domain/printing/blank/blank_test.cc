#include "internal/domain/printing/blank/blank.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/domain/weighing/error.h"

namespace kalvento::domain::printing::blank {
namespace {

namespace wg = weighing;

// Orders by number; an unknown number is the weighing source's unknown
// order, "broken" a failure of the source.
class Orders final : public wg::OrderSource {
 public:
  std::map<std::string, wg::Order> orders;
  errs::Result<wg::Order> Order(const ctx::Context&, const tenant::ID&,
                                const wg::OrderNumber& number) const override {
    if (number.String() == "broken") return errs::Fail(errs::New("source down"));
    auto it = orders.find(number.String());
    if (it == orders.end()) {
      return errs::Fail(errs::Errorf("order %q: %w", number.String(), wg::kErrOrderUnknown));
    }
    return it->second;
  }
};

wg::Item Line(std::string name, std::int64_t mg, bool stated = true) {
  return wg::Item{.name = std::move(name),
                  .kind = wg::Kind::kFlower,
                  .target = wg::Mass(mg),
                  .target_stated = stated};
}

errs::Result<Form> FormOf(const std::vector<wg::Item>& items, std::string number = "A-1001") {
  Orders orders;
  wg::Order o;
  o.number = wg::ParseOrderNumber("A-1001").value();
  o.customer = {"Erika", "Mustermann"};
  o.items = items;
  orders.orders["A-1001"] = o;
  const Service service(orders);
  return service.Form(ctx::Background(), tenant::MustParse("nord"),
                      Request{wg::ParseOrderNumber(number).value()});
}

TEST(BlankFormTest, PositionsBecomeLines) {
  auto form = FormOf({Line("  Blüte Alpha ", 1500), Line("Blüte Beta", 2250)});
  ASSERT_TRUE(form.has_value()) << form.error().Message();
  EXPECT_EQ(form->order.String(), "A-1001");
  EXPECT_EQ(form->customer.last_name, "Mustermann");
  EXPECT_EQ(form->kind, wg::Kind::kFlower);
  ASSERT_EQ(form->lines.size(), 2u);
  EXPECT_EQ(form->lines[0].name, "Blüte Alpha");
  EXPECT_EQ(form->lines[0].grams, wg::Mass(1500));
  EXPECT_EQ(form->lines[1].grams, wg::Mass(2250));
}

TEST(BlankFormTest, RefusalsNameCodeAndPosition) {
  struct Case {
    std::string name;
    std::vector<wg::Item> items;
    std::string text;
    int line;
    int max;
  };
  const std::vector<wg::Item> eight(8, Line("Blüte", 1000));
  std::vector<wg::Item> nine(9, Line("", 0));  // refused before any position
  const Case cases[] = {
      {"no positions", {}, "blank: validation.required", 0, 0},
      {"nine positions", nine, "blank: a working form takes at most 8 positions", 0, 8},
      {"zero target",
       {Line("A", 1000), Line("B", 0)},
       "blank: position 2: validation.out_of_range",
       2,
       0},
      {"unstated target",
       {Line("A", 1000, false)},
       "blank: position 1: validation.out_of_range",
       1,
       0},
      {"blank name",
       {Line("A", 1000), Line("B", 1), Line("  ", 1000)},
       "blank: position 3: validation.required",
       3,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = FormOf(c.items);
    ASSERT_FALSE(form.has_value());
    EXPECT_EQ(form.error().Message(), c.text);
    auto refusal = errs::As<Error>(form.error());
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->Line(), c.line);
    EXPECT_EQ(refusal->Max(), c.max);
  }
  EXPECT_TRUE(FormOf(eight).has_value());
}

TEST(BlankFormTest, SourceFailures) {
  auto unknown = FormOf({Line("A", 1000)}, "B-2");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "blank: order.not_found");
  auto broken = FormOf({Line("A", 1000)}, "broken");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Message(), "source down");
  EXPECT_EQ(errs::As<Error>(broken.error()), nullptr);

  Orders orders;
  const Service service(orders);
  auto empty = service.Form(ctx::Background(), tenant::MustParse("nord"), Request{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "blank: validation.required");
}

}  // namespace
}  // namespace kalvento::domain::printing::blank
