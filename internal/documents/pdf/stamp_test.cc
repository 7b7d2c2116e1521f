/*
 * Checks PDF stamping from outside: small documents are built in memory, stamped, parsed again and
 * compared with exact operator and dictionary text. StampAndOpen is the usual route; it also
 * checks that the output begins with the untouched input, so stamping may only append. Streams
 * then exposes the page's content as a list, in which the stamp comes last. Other tests call the
 * sizing, escaping and width functions directly, or let external PDF tools and an installed font
 * metrics file judge the result. Expected object numbers are literal, so a change in the order in
 * which new objects are created breaks them.
 */
#include "internal/documents/pdf/stamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "internal/documents/pdf/pdf_test_support.h"

namespace kalvento::documents::pdf {
namespace {

using testing::PdfFile;
using testing::Refusal;

// Keeps the stamped file next to the document parsed from it. The parsed strings and streams are
// views into bytes, so bytes must live as long as doc; declared first, it is destroyed last.
struct Stamped {
  std::string bytes;
  std::unique_ptr<PDFDocument> doc;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure doc
// stays null, which is why callers assert on it before going on.
Stamped StampAndOpen(const std::string& input, std::string_view text) {
  Stamped s;
  auto out = StampPDF(input, text);
  EXPECT_TRUE(out) << out.error().Message();
  if (!out) return s;
  EXPECT_TRUE(out->starts_with(input));
  // The move comes before ReadPDF so that the document views the buffer kept in the result, not
  // the local one that dies here.
  s.bytes = std::move(*out);
  auto doc = ReadPDF(s.bytes);
  EXPECT_TRUE(doc) << doc.error().Message();
  if (doc) s.doc = std::move(*doc);
  return s;
}

// The raw bytes of every content stream of the page, in order.
std::vector<std::string> Streams(PDFDocument& doc, std::int64_t page) {
  std::vector<std::string> out;
  const std::vector<PDFValue> refs = *doc.ContentRefs(page);
  // As gives nullptr for any other kind of value, so this relies on each reference leading to a
  // stream. The bytes are compared as stored, without any decoding.
  for (const PDFValue& ref : refs) out.emplace_back(doc.Resolve(ref)->As<PDFStream>()->raw);
  return out;
}

// Pins the whole result for a 595 × 842 page. The matrix turns by 30 degrees (cosine 0.866025,
// sine 0.5) around the page centre 297.5, 421. The size is 0.085 of the diagonal 1031.0136, which
// gives 87.636154. MUSTER is 4222 thousandths wide, so it starts half its width, 184.999922, to
// the left, and half the font size down.
TEST(Stamp, TheMusterExampleLineByLine) {
  const std::string input = testing::SimpleDocument(1);
  // The blanks around the word and its lower case are deliberate: the stream below must hold the
  // trimmed, upper-cased text.
  Stamped s = StampAndOpen(input, "  muster \n");
  ASSERT_NE(s.doc, nullptr);
  const std::int64_t page = (*s.doc->Pages())[0];
  const std::vector<std::string> streams = Streams(*s.doc, page);
  // The page's own stream sits between "q" and "Q", so graphics state it leaves behind cannot
  // shift or recolour the stamp that follows.
  ASSERT_EQ(streams.size(), 4u);
  EXPECT_EQ(streams[0], "q");
  EXPECT_EQ(streams[1], "BT /F1 12 Tf 20 20 Td (Seite 1) Tj ET");
  EXPECT_EQ(streams[2], "Q");
  EXPECT_EQ(streams[3],
            "q\n"
            "/KVWatermarkAlpha gs\n"
            "0.85 0.1 0.15 rg\n"
            "0.866025 0.5 -0.5 0.866025 297.5 421 cm\n"
            "BT /KVWatermarkFont 87.636154 Tf -184.999922 -43.818077 Td (MUSTER) Tj ET\n"
            "Q");
  // The font and state objects come first, then the page's streams.
  const PDFDict& dict = *s.doc->DictAt(page)->As<PDFDict>();
  EXPECT_EQ(testing::Written(dict.Get("Resources")),
            "<</Font<</F1 3 0 R/KVWatermarkFont 12 0 R>>/ExtGState<</KVWatermarkAlpha 13 0 R>>>>");
  EXPECT_EQ(testing::Written(*s.doc->Object(12)),
            "<</Type/Font/Subtype/Type1/BaseFont/Helvetica-Bold/Encoding/WinAnsiEncoding>>");
  EXPECT_EQ(testing::Written(*s.doc->Object(13)), "<</Type/ExtGState/ca 0.35/CA 0.35>>");
}

// The size follows each page's diagonal up to a cap of 96: the 2000 × 3000 page would get about
// 306 and is capped, while the 100 × 50 page gets 0.085 × 111.803399 = 9.503289.
TEST(Stamp, EveryPageGetsItsOwnSize) {
  const testing::Scratch scratch;
  const std::string input =
      testing::SimpleDocument(3, {"0 0 595 842", "0 0 2000 3000", "0 0 100 50"});
  Stamped s = StampAndOpen(input, "Muster");
  ASSERT_NE(s.doc, nullptr);
  const std::vector<std::int64_t> pages = *s.doc->Pages();
  ASSERT_EQ(pages.size(), 3u);
  const std::string fonts[] = {"87.636154 Tf", "96 Tf", "9.503289 Tf"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(Streams(*s.doc, pages[i]).back().find(fonts[i]), std::string::npos) << i;
  }
  EXPECT_TRUE(testing::QpdfChecks(scratch, s.bytes));
  // Extracting the text with a separate program shows that both the stamp and the original page
  // text can still be read.
  const testing::ToolRun text =
      testing::Run("pdftotext -raw " + scratch.Write("stamped.pdf", s.bytes) + " -");
  std::size_t count = 0;
  // The assignment in the condition moves to the next match, and the increment steps past its
  // first letter so that the same match is not found again.
  for (std::size_t at = 0; (at = text.output.find("MUSTER", at)) != std::string::npos; ++at)
    ++count;
  EXPECT_EQ(count, 3u) << text.output;
  for (const char* seite : {"Seite 1", "Seite 2", "Seite 3"}) {
    EXPECT_NE(text.output.find(seite), std::string::npos) << text.output;
  }
}

TEST(Stamp, LongTextsShrinkToTheDiagonal) {
  // 100 × 50: D = 111.803399, S would be 9.503289; "MUSTER" × 8 is too wide.
  const std::string ops = StampOperators(std::string(8 * 6, 'W'), PDFRect{0, 0, 100, 50});
  const double diagonal = std::hypot(100.0, 50.0);
  // A W is 944 thousandths wide, so 48 of them at size 9.503289 would take about 431 units. The
  // text may fill 0.9 of the diagonal, about 100.6, which brings the size down to about 2.22. Half
  // of that width, 0.45 of the diagonal, is the start offset.
  const double size = 0.9 * diagonal * 1000 / (48 * 944);
  EXPECT_NE(ops.find(FormatPDFNumber(size) + " Tf " + FormatPDFNumber(-0.45 * diagonal)),
            std::string::npos)
      << ops;
}

TEST(Stamp, EscapesAndReplacesWhatWinAnsiLacks) {
  // Parentheses and backslashes gain a backslash, and ü, ß and § become one byte each. What is
  // replaced gives one question mark per character or bad byte. The literals are split after \xDF
  // because a hexadecimal escape would otherwise swallow the following e as another digit.
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"a(b)c\\", "a\\(b\\)c\\\\"},
      {"Grüße §",
       "Gr\xFC\xDF"
       "e \xA7"},
      {"5 € – x", "5 ? ? x"},
      {"tab\there", "tab?here"},
      {"bad \xFF byte", "bad ? byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePDFText(c.text), c.want) << c.text;

  // Upper-casing maps one code point to one: "ß" stays, "ÿ" becomes "Ÿ",
  // which WinAnsi bytes cannot hold.
  Stamped s = StampAndOpen(testing::SimpleDocument(1), "straße ÿ");
  ASSERT_NE(s.doc, nullptr);
  EXPECT_NE(Streams(*s.doc, (*s.doc->Pages())[0])
                .back()
                .find("(STRA\xDF"
                      "E ?) Tj"),
            std::string::npos);
}

// Three pages cover the ways a page can hold resources and contents. Page 3 inherits its
// resources, page 4 has its own with an indirect font dictionary, and page 5 has an unusable
// ExtGState and no contents at all.
TEST(Stamp, ResourcesAndContents) {
  PdfFile f;
  f.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  f.Add(2,
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /Resources 6 0 R /MediaBox [0 0 200 "
        "100] >>");
  f.Add(3, "<< /Type /Page /Parent 2 0 R /Contents [7 0 R 8 0 R] >>");
  f.Add(4, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R /Resources << /Font 10 0 R >> >>");
  // The number 7 stands where a dictionary belongs; the stamp is expected to replace it with a
  // fresh one.
  f.Add(5, "<< /Type /Page /Parent 2 0 R /Resources << /ExtGState 7 >> >>");
  f.Add(6, "<< /ProcSet [/PDF] >>");
  f.Add(7, testing::StreamBody("", "0 0 m"));
  f.Add(8, testing::StreamBody("", "1 1 l S"));
  // Page 4 reaches its streams through an indirect array, which must come out flattened in the new
  // Contents.
  f.Add(9, "[7 0 R 8 0 R]");
  // The stamp's font name is already taken here. Its value is replaced in place, so it still comes
  // before F2 in the expected text.
  f.Add(10, "<< /KVWatermarkFont 3 0 R /F2 3 0 R >>");
  const std::string input = f.Finish(f.Xref("/Size 11 /Root 1 0 R"));

  Stamped s = StampAndOpen(input, "x");
  ASSERT_NE(s.doc, nullptr);
  // Inherited entries such as ProcSet are copied to the page, because a page with its own
  // Resources no longer inherits any.
  EXPECT_EQ(
      testing::Written(s.doc->DictAt(3)->As<PDFDict>()->Get("Resources")),
      "<</ProcSet[/PDF]/Font<</KVWatermarkFont 11 0 R>>/ExtGState<</KVWatermarkAlpha 12 0 R>>>>");
  EXPECT_EQ(testing::Written(s.doc->DictAt(4)->As<PDFDict>()->Get("Resources")),
            "<</Font<</KVWatermarkFont 11 0 R/F2 3 0 R>>/ExtGState<</KVWatermarkAlpha 12 0 R>>>>");
  EXPECT_EQ(testing::Written(s.doc->DictAt(5)->As<PDFDict>()->Get("Resources")),
            "<</ExtGState<</KVWatermarkAlpha 12 0 R>>/Font<</KVWatermarkFont 11 0 R>>>>");
  // The old streams, byte for byte and in order, between "q" and "Q".
  EXPECT_EQ(testing::Written(s.doc->DictAt(3)->As<PDFDict>()->Get("Contents")),
            "[13 0 R 7 0 R 8 0 R 14 0 R 15 0 R]");
  EXPECT_EQ(testing::Written(s.doc->DictAt(4)->As<PDFDict>()->Get("Contents")),
            "[16 0 R 7 0 R 8 0 R 17 0 R 18 0 R]");
  // Without old streams only "q", "Q" and the stamp remain. The font and state objects 11 and 12
  // are shared, while each page gets three new streams of its own.
  EXPECT_EQ(testing::Written(s.doc->DictAt(5)->As<PDFDict>()->Get("Contents")),
            "[19 0 R 20 0 R 21 0 R]");
  EXPECT_EQ(Streams(*s.doc, 3)[1], "0 0 m");
  EXPECT_EQ(Streams(*s.doc, 3)[2], "1 1 l S");

  // Without the stamp's resources every page keeps its own (or inherits).
  int calls = 0;
  // The callback runs once per page and receives the box inherited from the page tree.
  auto plain = OverlayPDF(input, false, [&](double x, double y, double w, double h) {
    ++calls;
    EXPECT_EQ((std::array<double, 4>{x, y, w, h}), (std::array<double, 4>{0, 0, 200, 100}));
    return std::string("0 0 1 1 re f");
  });
  ASSERT_TRUE(plain);
  EXPECT_EQ(calls, 3);
  auto doc = ReadPDF(*plain);
  ASSERT_TRUE(doc);
  EXPECT_TRUE((*doc)->DictAt(3)->As<PDFDict>()->Get("Resources").absent());
  EXPECT_EQ(testing::Written((*doc)->DictAt(4)->As<PDFDict>()->Get("Resources")),
            "<</Font 10 0 R>>");
  // With no font or state object to add, the new streams start at 11, the first free number.
  EXPECT_EQ(testing::Written((*doc)->DictAt(3)->As<PDFDict>()->Get("Contents")),
            "[11 0 R 7 0 R 8 0 R 12 0 R 13 0 R]");
}

TEST(Stamp, BlankTextsAndRefusals) {
  // Blank text, here including a no-break space, returns the input before it is parsed; the same
  // bytes with real text are refused on the next line.
  EXPECT_EQ(*StampPDF("not a PDF", " \t\u00a0"), "not a PDF");
  EXPECT_EQ(Refusal(StampPDF("not a PDF", "x")), "the first bytes are not a PDF header");
  std::string encrypted = testing::SimpleDocument(1);
  // The 11 characters replaced are exactly "/Root 1 0 R", so the original entry survives beside
  // the new key.
  encrypted.replace(encrypted.find("/Root 1 0 R"), 11, "/Root 1 0 R /Encrypt 3 0 R");
  EXPECT_EQ(Refusal(StampPDF(encrypted, "Muster")), "the document is encrypted");
}

// The width table against the metrics of the free clone of Helvetica-Bold
// that Debian ships (fonts-urw-base35), whose advance widths are the same.
TEST(Stamp, WidthsMatchTheFontMetrics) {
  std::ifstream afm("/usr/share/fonts/type1/urw-base35/NimbusSans-Bold.afm");
  ASSERT_TRUE(afm) << "fonts-urw-base35 is not installed";
  std::map<std::string, int> widths;
  std::string line;
  while (std::getline(afm, line)) {
    // A metrics line has the form "C 87 ; WX 944 ; N W ; ...". The offsets 5 and 4 below skip the
    // markers themselves, and stoi stops at the blank after the number.
    const std::size_t wx = line.find("; WX ");
    const std::size_t n = line.find("; N ");
    if (!line.starts_with("C ") || wx == std::string::npos || n == std::string::npos) continue;
    std::istringstream name(line.substr(n + 4));
    std::string glyph;
    name >> glyph;
    widths[glyph] = std::stoi(line.substr(wx + 5));
  }
  // Glyph names in code order from 0x20 to 0x7E, so the index is the code minus 0x20: A is 0x41
  // and sits at 33. A name left out or moved would shift every later comparison.
  const char* ascii[] = {"space",       "exclam",
                         "quotedbl",    "numbersign",
                         "dollar",      "percent",
                         "ampersand",   "quotesingle",
                         "parenleft",   "parenright",
                         "asterisk",    "plus",
                         "comma",       "hyphen",
                         "period",      "slash",
                         "zero",        "one",
                         "two",         "three",
                         "four",        "five",
                         "six",         "seven",
                         "eight",       "nine",
                         "colon",       "semicolon",
                         "less",        "equal",
                         "greater",     "question",
                         "at",          "A",
                         "B",           "C",
                         "D",           "E",
                         "F",           "G",
                         "H",           "I",
                         "J",           "K",
                         "L",           "M",
                         "N",           "O",
                         "P",           "Q",
                         "R",           "S",
                         "T",           "U",
                         "V",           "W",
                         "X",           "Y",
                         "Z",           "bracketleft",
                         "backslash",   "bracketright",
                         "asciicircum", "underscore",
                         "grave",       "a",
                         "b",           "c",
                         "d",           "e",
                         "f",           "g",
                         "h",           "i",
                         "j",           "k",
                         "l",           "m",
                         "n",           "o",
                         "p",           "q",
                         "r",           "s",
                         "t",           "u",
                         "v",           "w",
                         "x",           "y",
                         "z",           "braceleft",
                         "bar",         "braceright",
                         "asciitilde"};
  for (char32_t c = 0x20; c <= 0x7E; ++c) {
    // A glyph missing from the metrics file makes at() throw, so it cannot pass as a width of
    // zero.
    EXPECT_EQ(StampGlyphWidth(c), widths.at(ascii[c - 0x20])) << ascii[c - 0x20];
  }
  const std::pair<char32_t, const char*> extra[] = {
      {U'Ä', "Adieresis"}, {U'Ö', "Odieresis"}, {U'Ü', "Udieresis"},  {U'ä', "adieresis"},
      {U'ö', "odieresis"}, {U'ü', "udieresis"}, {U'ß', "germandbls"}, {U'§', "section"},
      {U'€', "Euro"},      {U'–', "endash"}};
  for (const auto& [c, glyph] : extra) EXPECT_EQ(StampGlyphWidth(c), widths.at(glyph)) << glyph;
  EXPECT_EQ(StampGlyphWidth(U'\u00e9'), 556);
  int muster = 0;
  for (char c : std::string_view("MUSTER")) muster += StampGlyphWidth(static_cast<char32_t>(c));
  // 833 + 722 + 667 + 611 + 667 + 722, the width behind the start offset in the first test.
  EXPECT_EQ(muster, 4222);
}

}  // namespace
}  // namespace kalvento::documents::pdf
