/*
 * Checks the text of levels on, between and beyond the named ones: 7 lies 3 above WARN and gives
 * "WARN+3", while -6 has no named level below it and counts down from DEBUG at -4.
 */
#include "internal/platform/logx/level.h"

#include <gtest/gtest.h>

namespace kalvento::logx {
namespace {

TEST(LevelTest, String) {
  struct Case {
    const char* name;
    Level level;
    const char* want;
  };
  const Case cases[] = {
      {"debug", Level::kDebug, "DEBUG"},     {"below debug", Level(-6), "DEBUG-2"},
      {"above debug", Level(-3), "DEBUG+1"}, {"info", Level::kInfo, "INFO"},
      {"above info", Level(2), "INFO+2"},    {"warn", Level::kWarn, "WARN"},
      {"above warn", Level(7), "WARN+3"},    {"error", Level::kError, "ERROR"},
      {"above error", Level(12), "ERROR+4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.level.String(), c.want);
  }
}

}  // namespace
}  // namespace kalvento::logx
