/*
 * Checks that Announces accepts exact collection and id pairs and refuses near misses.
 */
#include "internal/store/postgres/listener.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kalvento::store::postgres {
namespace listener_test {

TEST(AnnouncesTest, OnlyTheDocumentsOwnAnnouncement) {
  EXPECT_TRUE(Announces("settings/setup", "settings", "setup"));
  EXPECT_TRUE(Announces("settings/session-policy", "settings", "session-policy"));
  // Here settings-setup has the right length, start and end, so only the separator test refuses
  // it; settings//setup fails on length.
  for (std::string_view other :
       {"settings/session-policy", "settings/setupx", "settings/xsetup", "logo/setup", "settings",
        "", "settings-setup", "settingss/setup", "settings//setup"}) {
    EXPECT_FALSE(Announces(other, "settings", "setup")) << other;
  }
}

}  // namespace listener_test
}  // namespace kalvento::store::postgres
