#include "app/runtime/demonstration.h"

#include <gtest/gtest.h>

namespace kalvento::app::runtime {
namespace {

TEST(DemonstrationTest, ReportedHostname) {
  struct Case {
    const char* name;
    errs::Result<std::string> source;
    std::string want;
  };
  const Case cases[] = {
      {"trimmed", std::string("  praxis-pc \n"), "praxis-pc"},
      {"255 bytes", std::string(255, 'h'), std::string(255, 'h')},
      {"256 bytes", std::string(256, 'h'), ""},
      {"tab inside", std::string("a\tb"), ""},
      {"delete inside",
       std::string("a\x7f"
                   "b"),
       ""},
      {"failing source", errs::Fail(errs::New("no name")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReportedHostname([&] { return c.source; }), c.want);
  }
  EXPECT_EQ(ReportedHostname(nullptr), "");
}

TEST(DemonstrationTest, MintedIdentifiersAreLowerHex) {
  const std::string a = MintIdentifier();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, MintIdentifier());
  const std::string lease = MintLeaseID().value();
  EXPECT_EQ(lease.size(), 32u);
  EXPECT_EQ(lease.find_first_not_of("0123456789abcdef"), std::string::npos) << lease;
}

}  // namespace
}  // namespace kalvento::app::runtime
