/*
 * Feeds short UTF-8 strings to the three escape functions, the WinAnsi encoder and the UTF-16
 * length, and compares the exact bytes or counts that come back. SCOPED_TRACE adds the input to a
 * failing row's message.
 */
#include "internal/documents/pdfwriter/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::documents::pdfwriter {
namespace {

TEST(EscapeTest, ReplacesInOnePassByPrecedence) {
  struct Case {
    const char* in;
    const char* escape;
    const char* without_delta;
    const char* minimal;
  };
  // In "Δ99" the longer match wins: "Δ9" becomes "Delta-9" and the second 9 follows unchanged,
  // which gives "Delta-99" and not "Delta99".
  const Case cases[] = {
      {"(Δ9-THC)", "\\(Delta-9-THC\\)", "\\(Δ9-THC\\)", "\\(Δ9-THC\\)"},
      {"Δ", "Delta", "Δ", "Δ"},
      {"Δ99", "Delta-99", "Δ99", "Δ99"},
      {"a\\b", "a\\\\b", "a\\\\b", "a\\\\b"},
      {"„x“ ‚y‘ ’", "\"x\" 'y' '", "\"x\" 'y' '", "„x“ ‚y‘ ’"},
      {"a–b—c…\u00A0d", "a-b-c... d", "a-b-c... d", "a–b—c…\u00A0d"},
      // Replaced text is never scanned again.
      {"\\(", "\\\\\\(", "\\\\\\(", "\\\\\\("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Escape(c.in), c.escape);
    EXPECT_EQ(EscapeWithoutDelta(c.in), c.without_delta);
    EXPECT_EQ(EscapeMinimal(c.in), c.minimal);
  }
}

TEST(EncodeLatin1Test, WritesWinAnsi) {
  struct Case {
    const char* in;
    std::string out;
  };
  // Some expected strings are split because a hex escape swallows the hex digits that follow:
  // "\xFC" joined to "ber" would take b and e into the number.
  const Case cases[] = {
      {"ä", "\xE4"},
      {"über 25 °C",
       "\xFC"
       "ber 25 \xB0"
       "C"},
      {"€ „“” ‚‘’ –— … • ™", "\x80 \x84\x93\x94 \x82\x91\x92 \x96\x97 \x85 \x95 \x99"},
      {"Š š Œ œ Ž ž Ÿ ƒ ˆ ˜ † ‡ ‰ ‹ ›",
       "\x8A \x9A \x8C \x9C \x8E \x9E \x9F \x83 \x88 \x98 \x86 \x87 \x89 \x8B \x9B"},
      {"Łą", "?a"},  // Ł has no decomposition; ą starts with a
      {"ǻ ḉ", "a c"},
      {"Δ9-THC", "Delta9-THC"},
      {"😀", "??"},  // one "?" per UTF-16 unit
      {"a\xFF"
       "b",
       "a?b"},     // an invalid byte counts as U+FFFD
      {"ⅷ", "?"},  // a compatibility form is no canonical decomposition
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeLatin1(c.in), c.out);
  }
}

TEST(TextLengthTest, CountsUtf16Units) {
  EXPECT_EQ(TextLength(""), 0u);
  EXPECT_EQ(TextLength("äb"), 2u);
  // One unit for the letter and two for the surrogate pair.
  EXPECT_EQ(TextLength("a😀"), 3u);
  EXPECT_EQ(TextLength("\xFF\xFE"), 2u);
}

}  // namespace
}  // namespace kalvento::documents::pdfwriter
