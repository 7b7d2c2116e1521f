#include "internal/domain/printing/error.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::printing {
namespace {

TEST(PrintErrorTest, TextFollowsTheCode) {
  struct Case {
    errs::Error err;
    std::string text;
  };
  auto copies = std::make_shared<Error>();
  copies->code = "validation.out_of_range";
  copies->min = 1;
  copies->max = 20;
  const Case cases[] = {
      {Refuse("validation.required", doctype::kProtocol),
       R"(printing: document "protocol" needs an order number)"},
      {errs::Error(copies), "printing: copies outside 1..20"},
      {Refuse("document.unsupported_type", doctype::Type(0)),
       "printing: this document may not be printed the way it was asked for"},
      {Refuse("document.unsupported_type", doctype::kLabel),
       R"(printing: document "label" cannot be printed here)"},
      {Refuse("internal.not_implemented", doctype::kProtocol),
       "printing: internal.not_implemented"},
      {Refuse("order.not_found", doctype::kProtocol), "printing: order.not_found"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.Message(), c.text);
}

TEST(PrintErrorTest, FoundAndMatchedByCodeThroughWrapping) {
  const errs::Error wrapped = errs::Errorf(
      "render: %w", RefuseOutOfRange("validation.out_of_range", doctype::kProtocol, 8));
  auto found = AsError(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, apperr::Code("validation.out_of_range"));
  EXPECT_EQ(found->doc, doctype::kProtocol);
  EXPECT_EQ(found->max, 8);
  EXPECT_EQ(found->min, 0);
  EXPECT_TRUE(errs::Is(wrapped, apperr::New("validation.out_of_range")));
  EXPECT_TRUE(errs::Is(wrapped, Refuse("validation.out_of_range", doctype::kLabel)));
  EXPECT_FALSE(errs::Is(wrapped, apperr::New("validation.required")));
  EXPECT_EQ(AsError(errs::New("plain")), nullptr);
}

TEST(PrintErrorTest, HasCodeSeesARefusalAsTheFirstFault) {
  const errs::Error refusal = Refuse("print.station_unknown", doctype::kLabel);
  const errs::Error wrapped = errs::Errorf("print: %w", refusal);
  EXPECT_TRUE(apperr::HasCode(refusal, "print.station_unknown"));
  EXPECT_TRUE(apperr::HasCode(wrapped, "print.station_unknown"));
  EXPECT_FALSE(apperr::HasCode(wrapped, "validation.required"));
  // The first of the chain decides, whether it is a refusal or a fault.
  EXPECT_FALSE(apperr::HasCode(errs::Errorf("%w: %w", refusal, apperr::New("order.not_found")),
                               "order.not_found"));
  EXPECT_TRUE(apperr::HasCode(apperr::New("order.not_found").Wrap(refusal), "order.not_found"));
  // The fault with the refusal's facts is still made where it is answered.
  EXPECT_FALSE(apperr::From(wrapped).has_value());
}

}  // namespace
}  // namespace kalvento::domain::printing
