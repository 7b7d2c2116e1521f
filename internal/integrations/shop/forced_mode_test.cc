/*
 * Feeds ForcedShopMode accepted and refused texts and checks the mode or the whole error message.
 */
#include "internal/integrations/shop/forced_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::integrations::shop {
namespace {

TEST(ForcedShopMode, KnowsTwoWordsAndBlank) {
  struct Case {
    std::string text;
    Mode want;
  };
  for (const Case& c :
       {Case{"", Mode::kNone}, Case{"  ", Mode::kNone}, Case{"simulated", Mode::kSimulated},
        Case{" partner-api ", Mode::kPartnerAPI}}) {
    SCOPED_TRACE(c.text);
    auto mode = ForcedShopMode(c.text);
    // Stops the test before *mode is read, which needs a value.
    ASSERT_TRUE(mode.has_value()) << mode.error().Message();
    EXPECT_EQ(*mode, c.want);
  }
  // "Simulated" differs from a valid word only in the case of its first letter. None of these
  // texts has outer blanks or quotes, so the message shows them as they stand.
  for (const std::string text : {"off", "Simulated", "live"}) {
    SCOPED_TRACE(text);
    auto mode = ForcedShopMode(text);
    ASSERT_FALSE(mode.has_value());
    EXPECT_EQ(mode.error().Message(),
              "KALVENTO_SHOP_MODE: unknown source \"" + text +
                  "\" (want \"simulated\" or \"partner-api\"; switch the shop off with "
                  "KALVENTO_SHOP_DISABLED)");
  }
}

}  // namespace
}  // namespace kalvento::integrations::shop
