#include "internal/platform/sourceid/sourceid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::sourceid {
namespace {

TEST(SumTest, LengthPrefixedSHA256) {
  // Reference values computed outside this code base.
  struct Case {
    const char* name;
    Digest digest;
    const char* hex;
  };
  const Case cases[] = {
      {"one field", Sum("shop", "a"),
       "dcae6e07ec3aabffaa9754161579832b03cd738cc763d210c334cdd9e309cd76"},
      {"two fields", Sum("dashboard", "https://partner.example", std::string("acct-42")),
       "ed29240f27e96a0f724f89ace8fc79a137b960439ebec6bf398ed285d4eedec0"},
      {"kind only", Sum("kind"),
       "74d5d9d658622b0a3197360293617be50c9b694afa621899986a57d981cf9bb7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.digest.String(), c.hex);
    EXPECT_FALSE(c.digest.IsZero());
  }
}

TEST(SumTest, SpanAndListFormsAgree) {
  const std::vector<std::string_view> fields{"https://partner.example", "acct-42"};
  EXPECT_EQ(Sum("dashboard", fields), Sum("dashboard", "https://partner.example", "acct-42"));
}

TEST(SumTest, FieldsAreNeverRunTogether) {
  const Digest base = Sum("k", "a");
  struct Case {
    const char* name;
    Digest other;
  };
  const Case cases[] = {
      {"empty field before", Sum("k", "", "a")},
      {"empty field after", Sum("k", "a", "")},
      {"kind absorbs field", Sum("ka")},
      {"field moved into kind", Sum("", "k", "a")},
      {"other kind", Sum("j", "a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.other, base);
  }
  EXPECT_NE(Sum("k", "ab", "c"), Sum("k", "a", "bc"));
  EXPECT_EQ(Sum("k", "a"), base);
}

TEST(DigestTest, ZeroDigest) {
  const Digest zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.String(), std::string(64, '0'));
}

}  // namespace
}  // namespace kalvento::sourceid
