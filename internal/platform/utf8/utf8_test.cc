/*
 * Pins the edges of strict UTF-8 handling: the lowest and highest character of each length, the
 * forms that must be refused, and how many characters a broken sequence counts for. The decoder is
 * tested first through a table, then the functions that walk whole texts, with invalid bytes
 * placed among valid ones. Encoding is checked by decoding its output again.
 */
#include "internal/platform/utf8/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::utf8 {
namespace {

// Refused rows expect size 1 however long the broken sequence is. The row with a real U+FFFD
// expects the same value as a refused row but size 3 and valid set, so the value alone cannot tell
// the two apart.
TEST(DecodeRuneTest, TakesWellFormedSequencesAndRefusesTheRestOneByteAtATime) {
  // The text is a std::string so that the NUL row can hold a zero byte; a plain literal would end
  // there and test empty text instead.
  struct Case {
    const char* name;
    std::string text;
    char32_t value;
    std::size_t size;
    bool valid;
  } cases[] = {
      {"empty", "", kRuneError, 0, false},
      {"ascii", "a\xFF", U'a', 1, true},
      {"nul", std::string(1, '\0'), 0, 1, true},
      {"lowest two bytes", "\xC2\x80", 0x80, 2, true},
      {"highest two bytes", "\xDF\xBF", 0x7FF, 2, true},
      {"lowest three bytes", "\xE0\xA0\x80", 0x800, 3, true},
      {"below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"above the surrogates", "\xEE\x80\x80", 0xE000, 3, true},
      {"a real replacement character", "\xEF\xBF\xBD", kRuneError, 3, true},
      {"lowest four bytes", "\xF0\x90\x80\x80", 0x10000, 4, true},
      {"highest code point", "\xF4\x8F\xBF\xBF", kMaxRune, 4, true},
      {"overlong two bytes", "\xC0\xAF", kRuneError, 1, false},
      {"overlong two bytes C1", "\xC1\xBF", kRuneError, 1, false},
      {"overlong three bytes", "\xE0\x9F\xBF", kRuneError, 1, false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", kRuneError, 1, false},
      {"high surrogate", "\xED\xA0\x80", kRuneError, 1, false},
      {"low surrogate", "\xED\xBF\xBF", kRuneError, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kRuneError, 1, false},
      {"lead byte F5", "\xF5\x80\x80\x80", kRuneError, 1, false},
      {"byte FF", "\xFF", kRuneError, 1, false},
      {"lone continuation", "\x80", kRuneError, 1, false},
      {"truncated three bytes", "\xE2\x82", kRuneError, 1, false},
      {"truncated four bytes", "\xF0\x9F\x98", kRuneError, 1, false},
      {"continuation replaced by ascii", "\xE2\x28\xA1", kRuneError, 1, false},
      {"last continuation replaced", "\xF0\x9F\x98\x41", kRuneError, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rune r = DecodeRune(c.text);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.valid, c.valid);
  }
}

TEST(RuneCountTest, CountsEachInvalidByteAsOneCharacter) {
  EXPECT_EQ(RuneCount(""), 0U);
  // One letter, one two-byte and one four-byte character make three.
  EXPECT_EQ(RuneCount("a\xC3\xA4\xF0\x9F\x98\x80"), 3U);
  // Truncated lead, then its continuation on its own.
  EXPECT_EQ(RuneCount("a\xE2\x82"), 3U);
  // The surrogate form fails at its second byte, and the two bytes left over are lone
  // continuations, hence three.
  EXPECT_EQ(RuneCount("\xED\xA0\x80"), 3U);
}

TEST(UTF16LenTest, CountsAstralCharactersTwiceAndInvalidBytesOnce) {
  EXPECT_EQ(UTF16Len(""), 0U);
  // a, ä (two bytes), € (three bytes), U+FFFF: one unit each.
  EXPECT_EQ(UTF16Len("a\xC3\xA4\xE2\x82\xAC\xEF\xBF\xBF"), 4U);
  EXPECT_EQ(UTF16Len("\xF0\x9F\x98\x80"), 2U);
  // A truncated four-byte sequence is three invalid bytes, not one character.
  EXPECT_EQ(UTF16Len("\xF0\x9F\x98"), 3U);
  // One for FF, two for the four-byte character and one for "x".
  EXPECT_EQ(UTF16Len("\xFF\xF0\x9F\x98\x80x"), 4U);
}

TEST(ValidTest, RefusesAnyInvalidByte) {
  EXPECT_TRUE(Valid(""));
  // U+FFFD written out in the text is valid, so the check has to rest on the flag and not on the
  // decoded value.
  EXPECT_TRUE(Valid("a\xC3\xA4\xEF\xBF\xBD\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(Valid("abc\xC3"));
  // The two-byte form of NUL is overlong and refused.
  EXPECT_FALSE(Valid("\xC0\x80"));
  // ED B0 80 would decode to the surrogate U+DC00.
  EXPECT_FALSE(Valid("a\xED\xB0\x80z"));
}

TEST(ToValidTest, ReplacesEachInvalidByteAndKeepsTheRest) {
  EXPECT_EQ(ToValid(""), "");
  EXPECT_EQ(ToValid("a\xC3\xA4\xEF\xBF\xBD"), "a\xC3\xA4\xEF\xBF\xBD");
  // A truncated sequence is as many characters as it has bytes.
  EXPECT_EQ(ToValid("x\xF0\x9F\x98y"), "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy");
  // The "<" between the broken parts survives, and the four invalid bytes give four replacements.
  EXPECT_EQ(ToValid("\xAC<\xED\xA0\x80"), "\xEF\xBF\xBD<\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(AppendRuneTest, EncodesScalarValuesAndReplacesTheRest) {
  // These values lie on both sides of each change in encoded length and of the surrogate gap,
  // where a wrong comparison would show.
  for (const char32_t r :
       {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
        char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0xFFFF}, char32_t{0x10000}, kMaxRune}) {
    SCOPED_TRACE(static_cast<unsigned>(r));
    std::string out;
    AppendRune(out, r);
    const Rune back = DecodeRune(out);
    EXPECT_TRUE(back.valid);
    EXPECT_EQ(back.value, r);
    // Equal sizes prove that exactly one character was written, with no bytes left behind it.
    EXPECT_EQ(back.size, out.size());
  }
  std::string out;
  // The results gather in one string, which also shows that each call appends and does not
  // overwrite.
  AppendRune(out, 0xD800);
  AppendRune(out, 0xDFFF);
  AppendRune(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The no-break and ideographic spaces are refused while the ASCII space passes, so a test for "any
// space" would not do here. The last row lies beyond the code space and has to be refused too.
TEST(IsPrintTest, GraphicCharactersAndTheAsciiSpace) {
  struct Case {
    const char* name;
    char32_t r;
    bool print;
  } cases[] = {
      {"letter", U'a', true},
      {"ascii space", U' ', true},
      {"tilde", U'~', true},
      {"tab", U'\t', false},
      {"delete", 0x7F, false},
      {"c1 control", 0x85, false},
      {"no-break space", 0xA0, false},
      {"umlaut", 0xE4, true},
      {"combining acute", 0x301, true},
      {"digit of another script", 0x663, true},
      {"euro sign", 0x20AC, true},
      {"zero width space", 0x200B, false},
      {"line separator", 0x2028, false},
      {"ideographic space", 0x3000, false},
      {"surrogate", 0xD800, false},
      {"private use", 0xE000, false},
      {"unassigned", 0x378, false},
      {"emoji", 0x1F600, true},
      {"above U+10FFFF", 0x110000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPrint(c.r), c.print);
  }
}

}  // namespace
}  // namespace kalvento::utf8
