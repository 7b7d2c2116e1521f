#include "internal/platform/textfold/textfold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kalvento::textfold {
namespace {

using ::testing::ElementsAre;

TEST(DecodeRuneTest, RefusesMalformedSequencesOneByteAtATime) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    std::size_t size;
  } cases[] = {
      {"ascii", "a", true, 1},
      {"two bytes", "\xC3\xA4", true, 2},
      {"four bytes", "\xF0\x9F\x98\x80", true, 4},
      {"overlong slash", "\xC0\xAF", false, 1},
      {"overlong three bytes", "\xE0\x80\xAF", false, 1},
      {"surrogate", "\xED\xA0\x80", false, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 1},
      {"truncated", "\xE2\x82", false, 1},
      {"lone continuation", "\x80", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rune r = DecodeRune(c.text, 0);
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.size, c.size);
  }
}

TEST(CaseTest, MapsCodePointsAndKeepsMalformedBytes) {
  EXPECT_EQ(Lower("ÄÖÜ ẞ İ Ω"), "äöü ß i ω");
  EXPECT_EQ(Upper("post ß ä"), "POST ß Ä");  // simple mapping: ß has no one-letter capital
  EXPECT_EQ(Lower("A\xFF"
                  "B\xC3"),
            "a\xFF"
            "b\xC3");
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
  // A malformed byte is text, never space.
  EXPECT_EQ(TrimSpace(" \xA0 "), "\xA0");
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
