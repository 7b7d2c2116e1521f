/*
 * Checks the PDF value parser and writer mainly by comparing text. RoundTrip parses one value,
 * writes it back and shows what input was left over, so one table covers accepted spellings, error
 * messages and the point where parsing stops. The other tests build values with the Make functions
 * and dictionaries by hand, and pin down the number format and key order that the update writer's
 * output depends on.
 */
#include "internal/documents/pdf/syntax.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kalvento::documents::pdf {
namespace {

std::string Written(const PDFValue& value) {
  std::string out;
  WriteValueTo(out, value);
  return out;
}

// One value parsed and written back, or the failure's text; the rest after
// the value follows a "|".
std::string RoundTrip(std::string_view input) {
  auto parsed = ParsePDFValue(input);
  if (!parsed) {
    EXPECT_TRUE(errs::Is(parsed.error(), kErrNotRewritable)) << parsed.error().Message();
    // The failure text is the sentinel's message, then a colon and a space, then the detail. The
    // extra 2 skips that separator, so the table lists only the detail.
    return "error: " + parsed.error().Message().substr(kErrNotRewritable.Message().size() + 2);
  }
  return Written(parsed->value) + "|" + std::string(parsed->rest);
}

TEST(Syntax, ParsesAndWritesBack) {
  // 300 open brackets pass the limit of 256 levels well before the input runs out. Without the
  // limit the answer would be the error for an unclosed array. The string must outlive the table,
  // whose inputs are views.
  const std::string kDeep(300, '[');
  // Two integers make a reference only when an R follows: "1 0 obj" gives back 1 and leaves " 0
  // obj" unread. Numbers and strings keep their source spelling ("5." stays "5."), while the
  // spacing between dictionary tokens is dropped.
  const struct {
    std::string_view input;
    std::string want;
  } cases[] = {
      {"1 0 R", "1 0 R|"},
      {"1 0 obj", "1| 0 obj"},
      {"-1 0 R", "-1| 0 R"},
      {"1.0 0 R", "1.0| 0 R"},
      {"1 -0 R", "1| -0 R"},
      {"12 % a comment\n 0 R]", "12 0 R|]"},
      {"99999999999999999999 0 R", "99999999999999999999| 0 R"},
      {".5", ".5|"},
      {"-.5", "-.5|"},
      {"5.", "5.|"},
      {".", ".|"},
      {"+7", "+7|"},
      {"--5", "error: \"--5\" is not a number"},
      {"True", "error: \"True\" is not a number"},
      {"inf", "error: \"inf\" is not a number"},
      {"1e999", "error: \"1e999\" is not a number"},
      {"obj", "error: \"obj\" is not a number"},
      {"null true false", "null| true false"},
      {"/", "/|"},
      {"/A#20B", "/A#20B|"},
      {"/A#2", "error: name \"A#2\" ends inside an escape"},
      {"/A#ZZ", "error: name \"A#ZZ\" carries a bad escape"},
      {"/A#00", "/A#00|"},
      {"/a#23b", "/a#23b|"},
      {"(a(b)c) x", "(a(b)c)| x"},
      {"(a\\)b)", "(a\\)b)|"},
      {"(a(b)", "error: a literal string was never closed"},
      {"<>", "<>|"},
      {"<4 1 zz>", "<4 1 zz>|"},
      {"<41", "error: a hexadecimal string was never closed"},
      {"<< /A 1 >>", "<</A 1>>|"},
      {"<< /A 1 >", "error: a dictionary ends with a single '>'"},
      {"<< /A 1 /B /x /A 2 >>", "<</A 2/B/x>>|"},
      {"<< /A >>", "error: '>' cannot begin an object"},
      {"<< 1 2 >>", "error: a dictionary key must be a name, found '1'"},
      {"<< /A 1", "error: a dictionary was never closed"},
      {"[1 2/A/B 3(s)true null 4 0 R<</K[5]>>]", "[1 2/A/B 3(s)true null 4 0 R<</K[5]>>]|"},
      {"[1 2", "error: an array was never closed"},
      {"[[1]", "error: an array was never closed"},
      {" % only a comment", "error: an object was expected and the file ended"},
      {"]", "error: ']' cannot begin an object"},
      {"{", "error: '{' cannot begin an object"},
      {kDeep, "error: arrays and dictionaries nest deeper than 256 levels"},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundTrip(c.input), c.want) << c.input;
}

// Numbers get at most six decimals and lose trailing zeros, so 2.0000001 becomes "2". A tiny
// negative value that rounds to zero keeps its sign, while negative zero itself is written as "0".
// Infinity also becomes "0", since PDF has no spelling for it.
TEST(Syntax, FormatsNumbers) {
  const struct {
    double value;
    std::string_view want;
  } cases[] = {
      {3, "3"},
      {0.5, "0.5"},
      {1.5, "1.5"},
      {1.0 / 3, "0.333333"},
      {2.7182818, "2.718282"},
      {2.0000001, "2"},
      {-0.0000001, "-0"},
      {-0.0, "0"},
      {-12, "-12"},
      {1e15, "1000000000000000"},
      {2e15, "2000000000000000"},
      // Both doubles lie just below the half: rounding the exact value, not
      // the shortest decimal text, rounds them down.
      {0.0000005, "0"},
      {0.4999995, "0.499999"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPDFNumber(c.value), c.want) << c.value;
}

TEST(Syntax, WritesMadeValues) {
  PDFDict page;
  page.Set("Type", MakeName("Page"));
  page.Set("MediaBox", MakeArray({MakeNumber(0), MakeNumber(0), MakeNumber(595), MakeNumber(842)}));
  page.Set("Rotate", MakeNumber(90));
  page.Set("Parent", MakeRef(2));
  // An absent value leaves no trace in the output: neither the key nor a null is written. The
  // inner array below shows the same for array elements, where 3, absent, 4 becomes [3 4].
  page.Set("Gone", PDFValue());
  EXPECT_EQ(Written(MakeDict(page)), "<</Type/Page/MediaBox[0 0 595 842]/Rotate 90/Parent 2 0 R>>");

  PDFDict b;
  b.Set("B", MakeNumber(2));
  const PDFValue array = MakeArray({MakeName("A"), MakeRef(1), MakeString("(x)"), MakeDict(b),
                                    MakeArray({MakeNumber(3), PDFValue(), MakeNumber(4)})});
  EXPECT_EQ(Written(array), "[/A 1 0 R(x)<</B 2>>[3 4]]");
  // MakeName takes the plain text and the writer escapes it: the space, byte 0x20, comes out as
  // #20.
  EXPECT_EQ(Written(MakeName("A B")), "/A#20B");
  EXPECT_EQ(Written(MakeName("")), "/");
  // The writer adds no /Length to a stream, so whoever builds one has to set it, as
  // WriteCrossReferenceStream does.
  EXPECT_EQ(Written(MakeStream(b, "xy")), "<</B 2>>\nstream\nxy\nendstream");
}

TEST(Syntax, DictionaryKeepsFirstInsertionOrder) {
  PDFDict d;
  d.Set("A", MakeNumber(1));
  d.Set("B", MakeNumber(2));
  // Setting an existing key replaces its value but keeps its place, so A stays ahead of B.
  d.Set("A", MakeNumber(3));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"A", "B"}));
  PDFDict copy = d.Clone();
  // Once deleted, a key loses its place and the next Set puts it last. Deleting a key that isn't
  // there does nothing. The clone was taken before this, so it keeps the old order and the value
  // 3.
  d.Delete("A");
  d.Delete("missing");
  d.Set("A", MakeNumber(4));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(copy.keys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(copy.Get("A").As<PDFNumber>()->value, 3);
  EXPECT_TRUE(PDFDict().Get("A").absent());
}

}  // namespace
}  // namespace kalvento::documents::pdf
