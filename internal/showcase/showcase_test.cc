/*
 * Runs the switch through a table of values, using a lookup that answers one name only.
 */
#include "internal/showcase/showcase.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kalvento::showcase {
namespace {

config::Lookup With(std::optional<std::string> value) {
  // value is captured by copy, so the lookup stays valid after With returns. Asking for another
  // name gives nothing and would fail the true cases.
  return [value](std::string_view name) -> std::optional<std::string> {
    if (name != "KALVENTO_SHOWCASE_MODE") return std::nullopt;
    return value;
  };
}

TEST(RequestedTest, SwitchWords) {
  struct Case {
    std::string name;
    std::optional<std::string> value;
    bool want;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"one", "1", true},
      {"true", "true", true},
      {"upper case and blanks", " TRUE\t", true},
      {"yes is not a switch word", "yes", false},
      {"t is not a switch word", "t", false},
      {"blank", "  ", false},
      {"zero", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Requested(With(c.value)), c.want);
  }
  // An empty lookup must be noticed before it is called.
  EXPECT_FALSE(Requested(config::Lookup()));
}

}  // namespace
}  // namespace kalvento::showcase
