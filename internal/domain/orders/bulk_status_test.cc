/*
 * These tests check how a bulk status request turns into a list of single-order writes, and how it
 * refuses input it cannot plan. Each test fills a BulkStatusRequest, calls Plan, and then inspects
 * either the writes or the error code. No write is carried out here, so the plan itself is the
 * whole result under test.
 */
#include "internal/domain/orders/bulk_status.h"

#include <gtest/gtest.h>

#include "internal/domain/orders/orders_test_support.h"

namespace kalvento::domain::orders {
namespace {

using fixtures::CodeOf;
using fixtures::ErrorOf;
using fixtures::Number;

std::vector<OrderNumber> Numbers(std::initializer_list<std::string_view> texts) {
  std::vector<OrderNumber> out;
  // An empty text becomes a default-constructed number, which lets a test place an empty entry in
  // the list.
  for (std::string_view t : texts) out.push_back(t.empty() ? OrderNumber() : Number(t));
  return out;
}

TEST(BulkPlanTest, DistinctNumbersInFirstAppearanceOrderWithTheRequestsMailFields) {
  BulkStatusRequest req;
  // Seven entries hold five distinct numbers. The expected order keeps A-3 first and A-5 ahead of
  // A-4, so a plan that sorted its numbers would fail.
  req.numbers = Numbers({"A-3", "A-1", "A-3", "A-2", "A-3", "A-5", "A-4"});
  req.target = kStatusPickupReady;
  req.shop_id = "shop-9";
  req.send_mail = true;
  req.mail_template_id = "PICKUP";
  req.mail_subject = "Abholbereit";
  const auto plan = req.Plan();
  ASSERT_TRUE(plan) << plan.error().Message();
  std::vector<std::string> order;
  for (const StatusWrite& w : *plan) {
    order.push_back(w.number.String());
    EXPECT_EQ(w.target, kStatusPickupReady);
    // Two or more orders: each writer resolves the identifier by number.
    EXPECT_EQ(w.shop_id, "");
    EXPECT_TRUE(w.send_mail);
    EXPECT_EQ(w.mail_template_id, "PICKUP");
    EXPECT_EQ(w.mail_subject, "Abholbereit");
    EXPECT_EQ(w.mail_text, std::nullopt);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A-3", "A-1", "A-2", "A-5", "A-4"}));

  // Two entries collapse into one write, which then keeps the shop identifier. The choice
  // therefore depends on the distinct numbers, not on the length of the request.
  req.numbers = Numbers({"A-7", "A-7"});
  const auto single = req.Plan();
  ASSERT_TRUE(single);
  ASSERT_EQ(single->size(), 1U);
  EXPECT_EQ((*single)[0].shop_id, "shop-9");
}

TEST(BulkPlanTest, RefusesInTheOrderOfItsChecks) {
  std::vector<OrderNumber> twenty_one;
  for (int i = 0; i < 21; ++i) twenty_one.push_back(Number("B-" + std::to_string(i)));
  std::vector<OrderNumber> twenty_repeated = twenty_one;
  // The last entry, B-20, becomes a second B-0. The list still has 21 entries but only 20 distinct
  // numbers, so it must pass the limit.
  twenty_repeated.back() = twenty_repeated.front();

  struct Case {
    const char* name;
    std::vector<OrderNumber> numbers;
    Status target;
    std::string_view code;
  } cases[] = {
      {"unknown target before an empty list", {}, Status(13), "order.status_unknown"},
      {"canceled is not settable", Numbers({"A-1"}), kStatusCanceled, "order.status_not_settable"},
      {"empty list", {}, kStatusInProcess, "validation.required"},
      {"empty number", Numbers({"A-1", ""}), kStatusInProcess, "validation.malformed"},
      {"21 distinct", twenty_one, kStatusInProcess, "order.too_many"},
      {"20 distinct and a repeat", twenty_repeated, kStatusInProcess, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BulkStatusRequest req;
    req.numbers = c.numbers;
    req.target = c.target;
    const auto plan = req.Plan();
    // An empty code marks the case that is expected to be planned.
    if (c.code.empty()) {
      ASSERT_TRUE(plan);
      EXPECT_EQ(plan->size(), 20U);
      continue;
    }
    EXPECT_EQ(CodeOf(plan), c.code);
  }
  BulkStatusRequest req;
  req.numbers = twenty_one;
  req.target = kStatusInProcess;
  const OrderError e = ErrorOf(req.Plan().error());
  EXPECT_EQ(e.count, 21);
  EXPECT_EQ(e.limit, 20);
}

}  // namespace
}  // namespace kalvento::domain::orders
