#include "internal/platform/textfold/textfold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kalvento::textfold {
namespace {

using ::testing::ElementsAre;

TEST(CaseTest, MapsCodePointsAndKeepsMalformedBytes) {
  EXPECT_EQ(Lower("ÄÖÜ ẞ İ Ω"), "äöü ß i ω");
  EXPECT_EQ(Upper("post ß ä"), "POST ß Ä");  // simple mapping: ß has no one-letter capital
  EXPECT_EQ(Lower("A\xFF"
                  "B\xC3"),
            "a\xFF"
            "b\xC3");
}

TEST(CaseTest, FoldsCaseForComparison) {
  // Lower-casing keeps final sigma and the long s apart; folding does not.
  EXPECT_EQ(Fold("ΣΑΣ ς ſ \u212A"), "σασ σ s k");  // U+212A Kelvin sign
  EXPECT_TRUE(EqualFold("Label Printer", "label printer"));
  EXPECT_TRUE(EqualFold("STRAẞE", "straße"));
  EXPECT_FALSE(EqualFold("Label", "Labe1"));
  EXPECT_EQ(Fold("A\xFF"), "a\xFF");
}

TEST(SpaceTest, TrimsAndSplitsAtUnicodeWhiteSpace) {
  // U+00A0 no-break space, U+3000 ideographic space, U+0085 next line.
  const std::string text =
      "\xC2\xA0 a\tb\xE3\x80\x80\xE3\x80\x80"
      "c\n\xC2\x85";
  EXPECT_EQ(TrimSpace(text),
            "a\tb\xE3\x80\x80\xE3\x80\x80"
            "c");
  EXPECT_THAT(Fields(text), ElementsAre("a", "b", "c"));
  EXPECT_THAT(Fields(" \t "), ElementsAre());
  // A malformed byte is text, never space, and never joins a space beside it.
  EXPECT_EQ(TrimSpace(" \xA0 "), "\xA0");
  EXPECT_EQ(TrimSpace("a\xC2\xC2\x85"), "a\xC2");              // invalid lead, then U+0085
  EXPECT_EQ(TrimSpace("a\xE3\x80\xE3\x80\x80"), "a\xE3\x80");  // cut U+3000, then U+3000
  EXPECT_EQ(TrimSpace("a\x80\x80\x80\x80 "), "a\x80\x80\x80\x80");
  EXPECT_EQ(TrimSpace("\xE3\x80\x80"), "");
  EXPECT_EQ(TrimSpace("\x85"), "\x85");
  EXPECT_FALSE(IsSpace(U'\u200B'));  // zero width space is not White_Space
}

TEST(PrefixTest, CountsCharactersNotBytes) {
  EXPECT_EQ(Prefix("äöü", 2), "äö");
  EXPECT_EQ(Prefix("ab", 5), "ab");
  EXPECT_EQ(Prefix("\xFF\xFEz", 2), "\xFF\xFE");
  EXPECT_EQ(Prefix("abc", 0), "");
}

}  // namespace
}  // namespace kalvento::textfold
