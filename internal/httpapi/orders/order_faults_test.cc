#include <optional>

#include "gtest/gtest.h"
#include "internal/domain/orders/order_error.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::orders {
namespace {

TEST(OrderFaultTest, TranslatesOrderErrorsAndPassesTheRest) {
  const errs::Error fault = apperr::New("order.not_found");
  EXPECT_TRUE(errs::Is(OrderFault(fault), fault));
  const errs::Error plain = errs::New("disk on fire");
  EXPECT_FALSE(apperr::From(OrderFault(plain)).has_value());

  domain::orders::OrderError e("validation.out_of_range");
  e.value = "secret order text";
  const std::optional<apperr::Error> got = apperr::From(OrderFault(domain::orders::Raise(e)));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->code(), apperr::Code("validation.out_of_range"));
  ASSERT_TRUE(got->params().has_value());
  EXPECT_NE(got->params()->Find("max"), nullptr);
  EXPECT_NE(got->params()->Find("field"), nullptr);
  EXPECT_EQ(got->params()->Find("value"), nullptr) << "the refused value never travels";
}

}  // namespace
}  // namespace kalvento::httpapi::orders
