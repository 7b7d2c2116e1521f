#include "internal/kernel/version/version.h"

#include <gtest/gtest.h>

#include <regex>

namespace kalvento::version {
namespace {

TEST(InfoTest, StringShowsShortCommitAndDateWhenPresent) {
  struct Case {
    const char* name;
    Info info;
    std::string want;
  };
  const Case cases[] = {
      {"full",
       {"1.4.2", "0123456789abcdef", "2024-05-01T12:00:00Z", "g++ 12.2.0"},
       "1.4.2+0123456789ab (2024-05-01T12:00:00Z) on g++ 12.2.0"},
      {"short commit kept whole", {"1.4.2", "abc", "", "g++ 12.2.0"}, "1.4.2+abc on g++ 12.2.0"},
      {"bare", {"1.4.2", "", "", "g++ 12.2.0"}, "1.4.2 on g++ 12.2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.info.String(), c.want);
  }
}

TEST(InfoTest, JsonLeavesOutEmptyCommitAndDate) {
  EXPECT_EQ(jsonx::Encode(Info{"1.0.0", "", "", "g++ 12"}).value(),
            R"({"version":"1.0.0","toolchain":"g++ 12"})");
  EXPECT_EQ(jsonx::Encode(Info{"1.0.0", "abc", "2024-05-01T12:00:00Z", "g++ 12"}).value(),
            R"({"version":"1.0.0","commit":"abc","buildDate":"2024-05-01T12:00:00Z",)"
            R"("toolchain":"g++ 12"})");
}

TEST(CurrentTest, CarriesTheBuildValues) {
  const Info info = Current();
  EXPECT_FALSE(info.version.empty());
  EXPECT_FALSE(info.toolchain.empty());
  if (!info.build_date.empty()) {
    EXPECT_TRUE(std::regex_match(info.build_date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << info.build_date;
  }
}

}  // namespace
}  // namespace kalvento::version
