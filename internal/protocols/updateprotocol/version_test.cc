#include "internal/protocols/updateprotocol/version.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/protocols/updateprotocol/errors.h"

namespace kalvento::updateprotocol {
namespace version_test {

TEST(ParseVersion, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    Version want;
    std::string error;  // "" accepted, else the whole failure text
  };
  const Case cases[] = {
      {"1.2.3", {1, 2, 3, ""}, ""},
      {"0.0.1", {0, 0, 1, ""}, ""},
      {"1.2.3-rc.1", {1, 2, 3, "rc.1"}, ""},
      {"1.2.3-", {1, 2, 3, ""}, ""},
      {"10.20.30-beta-2.x", {10, 20, 30, "beta-2.x"}, ""},
      {"", {}, "protocol: invalid message: version is missing"},
      {"1.2." + std::string(61, '9'),
       {},
       "protocol: invalid message: version is longer than 64 bytes"},
      {"01.2.3", {}, R"(protocol: invalid message: "01.2.3": component "01" has a leading zero)"},
      {"1.2", {}, R"(protocol: invalid message: "1.2" is not major.minor.patch)"},
      {"1.2.3.4", {}, R"(protocol: invalid message: "1.2.3.4" is not major.minor.patch)"},
      {"1.2.x", {}, R"(protocol: invalid message: "1.2.x": component "x" is not a number)"},
      {"1.2.3+build",
       {},
       R"(protocol: invalid message: "1.2.3+build": component "3+build" is not a number)"},
      {"1..3", {}, R"(protocol: invalid message: "1..3": empty component)"},
      {"1.2.99999999999999999999",
       {},
       R"(protocol: invalid message: "1.2.99999999999999999999": component "99999999999999999999" is out of range)"},
      {"1.2.3-rc+1", {}, R"(protocol: invalid message: "1.2.3-rc+1": pre-release contains '+')"},
      {"1.2.3-rc_1", {}, R"(protocol: invalid message: "1.2.3-rc_1": pre-release contains '_')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseVersion(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.error);
    EXPECT_TRUE(errs::Is(got.error(), kErrInvalidMessage));
  }
}

TEST(CompareVersions, PrecedenceOrder) {
  struct Case {
    const char* low;
    const char* high;  // equal to low: the two rank alike
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"1.2.3-rc.1", "1.2.3-rc.1"},
      {"1.2.3", "1.2.4"},
      {"1.2.9", "1.3.0"},
      {"1.9.9", "2.0.0"},
      {"1.2.3-rc.1", "1.2.3"},
      {"1.2.3", "1.2.4-alpha"},
      {"1.2.3-rc.9", "1.2.3-rc.10"},
      {"1.2.3-alpha", "1.2.3-alpha.1"},
      {"1.2.3-alpha.1", "1.2.3-alpha.beta"},
      {"1.2.3-alpha.beta", "1.2.3-beta"},
      {"1.2.3-beta.11", "1.2.3-rc.1"},
      {"1.2.3-2", "1.2.3-10"},
      {"1.2.3-9", "1.2.3-a"},
      {"1.2.3-99999999999999999999", "1.2.3-100000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.low) + " vs " + c.high);
    auto low = ParseVersion(c.low);
    auto high = ParseVersion(c.high);
    ASSERT_TRUE(low && high);
    if (std::string(c.low) == c.high) {
      EXPECT_EQ(CompareVersions(*low, *high), 0);
      continue;
    }
    EXPECT_LT(CompareVersions(*low, *high), 0);
    EXPECT_GT(CompareVersions(*high, *low), 0);
  }
}

}  // namespace version_test
}  // namespace kalvento::updateprotocol
