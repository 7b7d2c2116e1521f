/*
 * Pins down the plain and keyed digests in two ways: against fixed hexadecimal values, which catch
 * a change to the byte layout that would alter ids already stored, and by comparing digests with
 * each other, which shows what must and must not change the result. The keyed tests build their
 * keys with a shared helper and check that a scope was made before using it.
 */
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
  // A vector does not convert to a string_view, so the constraint rules out the variadic template
  // and this call takes the span overload.
  const std::vector<std::string_view> fields{"https://partner.example", "acct-42"};
  EXPECT_EQ(Sum("dashboard", fields), Sum("dashboard", "https://partner.example", "acct-42"));
}

TEST(SumTest, FieldsAreNeverRunTogether) {
  const Digest base = Sum("k", "a");
  struct Case {
    const char* name;
    Digest other;
  };
  // Without length prefixes the first four would all hash the bytes "ka", just as base does; the
  // last differs in its kind alone.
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
  // Both join to "kabc"; only the lengths, 2 and 1 against 1 and 2, tell them apart.
  EXPECT_NE(Sum("k", "ab", "c"), Sum("k", "a", "bc"));
  EXPECT_EQ(Sum("k", "a"), base);
}

TEST(DigestTest, ZeroDigest) {
  const Digest zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.String(), std::string(64, '0'));
}

// Consecutive byte values from first: KeyOf(1) holds 1 to 32 and KeyOf(2) holds 2 to 33, so the
// two differ at every position.
std::string KeyOf(char first) {
  std::string key(kScopeKeySize, '\0');
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(first + i);
  return key;
}

TEST(ScopeTest, KeyedLengthPrefixedHMAC) {
  // Reference value computed outside this code base.
  auto scope = Scope::FromKey(KeyOf(0));
  ASSERT_TRUE(scope.has_value());
  EXPECT_EQ(scope->Sum("telemedicine", "dash.example", "a@b.example", "pw").String(),
            "679c3bba0b3e532949b6bec12201edd5d8ff2b802e9580cb5fd88bd1ea373a8a");
}

TEST(ScopeTest, TheKeyDecidesTheId) {
  auto one = Scope::FromKey(KeyOf(1));
  auto again = Scope::FromKey(KeyOf(1));
  auto other = Scope::FromKey(KeyOf(2));
  ASSERT_TRUE(one && again && other);
  const Digest a = one->Sum("telemedicine", "h", "e", "password");
  EXPECT_EQ(a, again->Sum("telemedicine", "h", "e", "password"));
  EXPECT_NE(a, other->Sum("telemedicine", "h", "e", "password"));
  // The free function, without a key, over the same kind and fields.
  EXPECT_NE(a, Sum("telemedicine", "h", "e", "password"));
  EXPECT_NE(a, one->Sum("telemedicine", "h", "e", "passwort"));
  EXPECT_EQ(a.String().size(), 64u);
}

TEST(ScopeTest, RefusesKeysOfAnotherLength) {
  // One byte either side of the required 32.
  EXPECT_FALSE(Scope::FromKey(std::string(31, 'k')).has_value());
  EXPECT_FALSE(Scope::FromKey(std::string(33, 'k')).has_value());
  EXPECT_FALSE(Scope().Valid());
  EXPECT_THROW(Scope().Sum("k"), errs::Panic);
}

}  // namespace
}  // namespace kalvento::sourceid
