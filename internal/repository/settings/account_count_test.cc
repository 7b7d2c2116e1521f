/*
 * Runs CountMembers over empty, null, object, array and scalar texts and checks that broken JSON
 * fails.
 */
#include "internal/repository/settings/account_count.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::repository::settings {
namespace {

TEST(AccountCountTest, CountMembers) {
  struct Case {
    std::string raw;
    std::int64_t want;
  };
  // A null member still counts: the keys a, b and c give 3.
  const Case cases[] = {{"", 0},   {"null", 0},  {"{}", 0},     {R"({"a":{},"b":1,"c":null})", 3},
                        {"[]", 0}, {"[1,2]", 2}, {R"("x")", 1}, {"7", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(CountMembers(c.raw).value(), c.want);
  }
  EXPECT_FALSE(CountMembers("{"));
}

}  // namespace
}  // namespace kalvento::repository::settings
