/*
 * Checks that an UnsentError reads as its cause and that both are still found after another wrap.
 */
#include "internal/domain/customermail/customermail.h"

#include <gtest/gtest.h>

namespace kalvento::domain::customermail {
namespace {

TEST(UnsentErrorTest, ReadsAsItsCauseAndIsFoundThroughWrapping) {
  const errs::Error template_missing = errs::New("mail: template \"X\" is unknown");
  const errs::Error unsent = Unsent(template_missing);
  EXPECT_EQ(unsent.Message(), template_missing.Message());
  EXPECT_TRUE(errs::Is(unsent, template_missing));

  const errs::Error wrapped = errs::Errorf("shop: cancel order: %w", unsent);
  EXPECT_TRUE(IsUnsent(wrapped));
  EXPECT_TRUE(errs::Is(wrapped, template_missing));
  const auto found = errs::As<UnsentError>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Err(), template_missing);

  // The bare cause and the empty error contain no UnsentError, so neither may count as unsent.
  EXPECT_FALSE(IsUnsent(template_missing));
  EXPECT_FALSE(IsUnsent(errs::Error()));
}

}  // namespace
}  // namespace kalvento::domain::customermail
