#include "internal/kernel/tenant/tenant.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace kalvento::tenant {
namespace {

TEST(ParseTest, Grammar) {
  struct Case {
    const char* name;
    std::string text;
    std::string want_error;  // empty: accepted
  };
  const Case cases[] = {
      {"letters digits hyphens underscores", "apo-theke_24", ""},
      {"leading digit", "24apotheke", ""},
      {"64 bytes", std::string(64, 'a'), ""},
      {"65 bytes", std::string(65, 'a'), "tenant: invalid identifier: longer than 64 characters"},
      {"empty", "", "tenant: invalid identifier: empty"},
      {"leading hyphen", "-apo", "tenant: invalid identifier: \"-\" at position 0"},
      {"leading underscore", "_apo", "tenant: invalid identifier: \"_\" at position 0"},
      {"leading capital", "Apo", "tenant: invalid identifier: \"A\" at position 0"},
      {"blank at byte 3", "apo theke", "tenant: invalid identifier: \" \" at position 3"},
      {"tab", "a\tb", "tenant: invalid identifier: \"\\t\" at position 1"},
      {"platform scope", "__platform__", "tenant: invalid identifier: \"_\" at position 0"},
      // A byte from 0x80 up reads as the character with that code point.
      {"high byte printable", "ab\xC3\xA9",
       "tenant: invalid identifier: \"\xC3\x83\" at position 2"},
      {"high byte control", "ab\x85", "tenant: invalid identifier: \"\\u0085\" at position 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Result<ID> id = Parse(c.text);
    if (c.want_error.empty()) {
      ASSERT_TRUE(id.has_value()) << id.error().Message();
      EXPECT_EQ(id->String(), c.text);
      EXPECT_TRUE(id->Validate().has_value());
      EXPECT_TRUE(CheckGrammar(c.text).has_value());
    } else {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().Message(), c.want_error);
      EXPECT_TRUE(errs::Is(id.error(), kErrInvalidIdentifier));
      EXPECT_FALSE(errs::Is(id.error(), kErrReservedIdentifier));
      EXPECT_EQ(CheckGrammar(c.text).error().Message(), c.want_error);
    }
  }
}

TEST(ParseTest, ReservedNames) {
  for (const char* name : {"demo", "vododedi-staging", "platform", "system", "internal", "admin",
                           "api", "health", "static", "assets"}) {
    SCOPED_TRACE(name);
    errs::Result<ID> id = Parse(name);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Message(), "tenant: reserved identifier: \"" + std::string(name) + "\"");
    EXPECT_TRUE(errs::Is(id.error(), kErrReservedIdentifier));
    // Reserved names are valid scopes all the same.
    ASSERT_TRUE(ParseScope(name).has_value());
    EXPECT_TRUE(ParseScope(name)->Validate().has_value());
  }
  EXPECT_TRUE(ParseScope("vododedi-staging")->IsVododediStaging());
}

TEST(MustParseTest, PanicsWithTheFault) {
  EXPECT_EQ(MustParse("apotheke").String(), "apotheke");
  try {
    MustParse("demo");
    FAIL() << "no panic";
  } catch (const errs::Panic& p) {
    EXPECT_STREQ(p.what(), "tenant.MustParse: tenant: reserved identifier: \"demo\"");
  }
}

TEST(ScopeTest, Validate) {
  errs::Result<void> zero = ID().Validate();
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().Message(), "tenant: invalid identifier: empty tenant scope");
  EXPECT_TRUE(errs::Is(zero.error(), kErrInvalidIdentifier));
  EXPECT_EQ(ParseScope("").error().Message(), "tenant: invalid identifier: empty tenant scope");
  EXPECT_EQ(ParseScope("Apo").error().Message(), "tenant: invalid identifier: \"A\" at position 0");

  EXPECT_TRUE(Platform().Validate().has_value());
  EXPECT_EQ(ParseScope("__platform__").value(), Platform());
  EXPECT_TRUE(Demo().Validate().has_value());
}

TEST(ScopeTest, SpecialScopes) {
  EXPECT_EQ(Platform().String(), "__platform__");
  EXPECT_TRUE(Platform().IsPlatform());
  EXPECT_FALSE(ParseScope("platform")->IsPlatform());
  EXPECT_TRUE(Demo().IsDemo());
  EXPECT_FALSE(Demo().IsPlatform());
  EXPECT_FALSE(Demo().IsVododediStaging());
  EXPECT_TRUE(ID().IsZero());
  EXPECT_FALSE(Demo().IsZero());
}

TEST(IDTest, ComparesByBytesAndHashes) {
  ID a = MustParse("apo-a");
  ID b = MustParse("apo-b");
  EXPECT_LT(a, b);
  EXPECT_EQ(a, MustParse("apo-a"));
  EXPECT_LT(ID(), a);
  std::unordered_set<ID> set{a, b, MustParse("apo-a")};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace kalvento::tenant
