/*
 * Table-driven checks of Normalize, each comparing the result with a complete expected string. The
 * first test holds one case for each kind of folding, dropping and keeping; the second runs long
 * rows of accented letters through a single call. Inputs differ in case, composition and spacing,
 * so a change in the order of the folding steps shows up here as well as a missing table entry.
 */
#include "internal/kernel/crypto/normalize.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::crypto {
namespace {

TEST(NormalizeTest, MatchingForms) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Literals such as "a\x7F" "b" are split because a hex escape swallows every hex digit after it,
  // and b is one. In the invalid UTF-8 case the cut-off sequence E2 82 yields two U+FFFD, one for
  // each byte.
  const Case cases[] = {
      {"umlaut with stray spaces", "  Müller  ", "mueller"},
      {"upper-case umlaut", "MÜLLER", "mueller"},
      {"combining diaeresis", "MU\u0308LLER", "mueller"},
      {"spelled out", "Mueller", "mueller"},
      {"sharp s", "Straße", "strasse"},
      {"capital sharp s", "STRAẞE", "strasse"},
      {"ae ligature and stroke", "Ærø", "aero"},
      {"Polish", "Łódź", "lodz"},
      {"Serbian", "Đorđe", "dorde"},
      {"Romanian", "Ștefănescu", "stefanescu"},
      {"Romanian cedilla", "Şerban Ţepeş", "serban tepes"},
      {"Vietnamese", "Nguyễn", "nguyen"},
      {"Vietnamese horn", "Phương Lợi", "phuong loi"},
      {"pinyin", "Lǔ Xiǎo", "lu xiao"},
      {"pinyin outside the table", "Lǚ", "lǚ"},
      {"dotted capital I", "İstanbul", "istanbul"},
      {"dotless i", "Kırşehir", "kirsehir"},
      {"fi ligature", "\uFB01le", "file"},
      {"other ligatures", "\uFB00\uFB02\uFB03\uFB04\uFB05\uFB06 Ĳssel", "ffflffifflstst ijssel"},
      {"oe ligature", "Œuvre", "oeuvre"},
      {"full-width", "ＡＢＣ！", "abc!"},
      {"e with diaeresis", "e\u0308", "e"},
      {"a-umlaut with diaeresis", "ä\u0308", "ae"},
      {"sharp s with diaeresis", "ß\u0308", "ss"},
      {"o and u with diaeresis", "o\u0308 u\u0308", "oe ue"},
      {"precomposed ë", "Noël", "noel"},
      {"acute as mark", "e\u0301", "e"},
      {"enclosing mark", "a\u20DD", "a"},
      {"spacing mark stays", "क\u093E", "क\u093E"},
      {"soft hyphen and zero-width space", "Mül\u00ADler Sch\u200Bmidt", "mueller schmidt"},
      {"tab, no-break space, em space", "a\tb\u00A0c\u2003d", "a b c d"},
      {"line breaks", "a\r\n\u0085b", "a b"},
      {"controls dropped",
       "a\x01\x7F"
       "b",
       "ab"},
      {"private use dropped", "a\uE000b", "ab"},
      {"unassigned dropped", "a\U000E0080b", "ab"},
      {"Greek", "ΑΘΉΝΑ", "αθήνα"},
      {"Cyrillic", "МОСКВА Ёлка", "москва ёлка"},
      {"no base letter", "÷ þ Ỻ", "÷ þ ỻ"},
      {"other Latin stays", "ǧ", "ǧ"},
      {"stroke letters", "Ħ Ŧ Ŋ ĸ ŉ ſ", "h t n k n s"},
      {"invalid UTF-8",
       "a\xFF"
       "b\xE2\x82",
       "a\uFFFDb\uFFFD\uFFFD"},
      {"only spaces", "   ", ""},
      {"only marks and formats", "\u0301\u200B\u00AD", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    // Names the failing case, since all of them share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Normalize(c.in), c.want);
  }
}

// Every letter of the Latin-1 lower half and Latin Extended-A that decomposes
// to an ASCII letter loses its accent, whatever its case.
TEST(NormalizeTest, AccentedLatinLettersBecomeBaseLetters) {
  // Ä, Ö and Ü are left out of this row because they fold to two letters, not to their base
  // letter.
  EXPECT_EQ(Normalize("ÀÁÂÃÅÇÈÉÊËÌÍÎÏÑÒÓÔÕÙÚÛÝŸ"), "aaaaaceeeeiiiinoooouuuyy");
  EXPECT_EQ(Normalize("ĀăĄćĈċČďĒĕĖęĚĜğĠģĤĨīĬįĴķĹļĽńŅňŌŏŐŔŗŘŚŝŞšŢťŨūŬůŰųŴŶŹżŽ"),
            "aaaccccdeeeeegggghiiiijklllnnnooorrrssssttuuuuuuwyzzz");
  EXPECT_EQ(Normalize("ḂḋẞẠẶỆỸ"), "bdssaaey");
}

}  // namespace
}  // namespace kalvento::crypto
