#include "internal/documents/page/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/documents/pdfwriter/metrics.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/pngdecode/pngdecode_test_support.h"

namespace kalvento::documents::page {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace png = pngdecode::fixtures;

TEST(BuilderTest, WritesOperatorsInsideOneTextObject) {
  Builder b = Builder::New(false);
  EXPECT_EQ(b.Build(), "0 0 0 RG 0.7 w\nBT\n\nET");
  b.Txt("(Δ9) ä", "F1", 10, 20.5, 9);
  b.GrayTxt("x", "F2", 1, 2, 3);
  b.Line(1, 2, 3, 4, 0.5);
  b.Rect(1, 2, 3, 4, 1);
  b.Box(10, 10);
  b.Check(10, 10);
  EXPECT_THAT(b.Ops(),
              ElementsAre("/F1 9 Tf 1 0 0 1 10 20.5 Tm (\\(Delta-9\\) ä) Tj",
                          "ET 0.5 0.5 0.5 rg BT /F2 3 Tf 1 0 0 1 1 2 Tm (x) Tj ET 0 0 0 "
                          "rg BT",
                          "ET 0.5 w 1 2 m 3 4 l S BT", "ET 1 w 1 2 3 4 re S BT",
                          "ET 0.7 w 10 9 7 7 re S BT", "ET 1.1 w 10 10 m 12.5 7.5 l 17 14 l S BT"));
  EXPECT_THAT(b.Build(), HasSubstr("(\\(Delta-9\\) \xE4) Tj\nET 0.5"));
  const pdfwriter::Page p = b.Page();
  EXPECT_EQ(p.width, 595);
  EXPECT_EQ(p.height, 842);
  EXPECT_EQ(Builder::New(true).Ops().front(), A4SampleWatermarkOperation());
}

TEST(BuilderTest, CentresByEstimatedWidth) {
  Builder b = Builder::New(false);
  b.Ctr(std::string(20, 'a'), "F1", 700, 10);
  b.Ctr("😀", "F1", 700, 10);  // counts two units
  EXPECT_THAT(b.Ops(),
              ElementsAre(HasSubstr("1 0 0 1 247.5 700 Tm"), HasSubstr("1 0 0 1 292.5 700 Tm")));
}

TEST(BuilderTest, HeadPrintsTheLetterhead) {
  Builder b = Builder::New(false);
  b.Head({"", "Hauptstraße 1", "12345", "Musterstadt"}, "O", "T", "S");
  ASSERT_EQ(b.Ops().size(), 6u);
  EXPECT_THAT(b.Ops()[3], "ET 1 w 170 782 m 425 782 l S BT");
  EXPECT_THAT(b.Ops()[4], HasSubstr("/F1 9 Tf 1 0 0 1 279.5 753 Tm (Apotheke) Tj"));
  EXPECT_THAT(b.Ops()[5], HasSubstr("743 Tm (Hauptstraße 1, 12345 Musterstadt) Tj"));
  Builder c = Builder::New(false);
  c.Head({"Apo", "", "", "Ort"}, "O", "T", "S");
  EXPECT_THAT(c.Ops().back(), HasSubstr("(Ort) Tj"));
  Builder d = Builder::New(false);
  d.Head({"Apo", "", "", ""}, "O", "T", "S");
  EXPECT_EQ(d.Ops().size(), 5u);
}

TEST(BuilderTest, ParaAndFieldTableLowerY) {
  Builder b = Builder::New(false);
  EXPECT_EQ(b.Para("", "F2", 10, 100, 9, 100), 100);
  EXPECT_TRUE(b.Ops().empty());
  // 100 points at size 9 hold 22 characters per line.
  EXPECT_EQ(b.Para("aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeee", "F2", 10, 100, 9, 100),
            100 - 34.5);
  EXPECT_EQ(b.Ops().size(), 3u);

  Builder t = Builder::New(false);
  EXPECT_EQ(t.FieldTable(" A.\n\n.\nB ", "", "", true, 500, 40, 300, 9, 12), 476);
  EXPECT_THAT(t.Ops(), ElementsAre("/F2 9 Tf 1 0 0 1 40 500 Tm (A) Tj",
                                   "/F2 9 Tf 1 0 0 1 300 500 Tm (entspricht) Tj",
                                   "/F2 9 Tf 1 0 0 1 40 488 Tm (B) Tj",
                                   "/F2 9 Tf 1 0 0 1 300 488 Tm (entspricht) Tj"));
  EXPECT_THAT(FieldLines(" A.\n\n.\nB "), ElementsAre("A.", ".", "B"));
}

TEST(BuilderTest, DrawsPicturesOntoWhite) {
  Builder b = Builder::New(false);
  const std::string picture = png::Solid(200, 100, 10, 20, 30, 255);
  EXPECT_FALSE(b.PNG(picture, 0, 0, 0, 50));
  EXPECT_FALSE(b.PNG("not a png", 0, 0, 50, 50));
  EXPECT_TRUE(b.Ops().empty());
  ASSERT_TRUE(b.PNG(picture, 30, 40, 50, 50));
  EXPECT_THAT(b.Ops().back(), ::testing::StartsWith("ET q 50 0 0 25 30 40 cm BI /W 200 /H 100 /CS "
                                                    "/RGB /BPC 8 /F [/ASCIIHexDecode "
                                                    "/FlateDecode] ID\n78"));
  EXPECT_THAT(b.Ops().back(), ::testing::EndsWith(">\nEI Q BT"));
  // Rendered, a transparent picture is white and an opaque one keeps its
  // colour.
  Builder t = Builder::New(false);
  ASSERT_TRUE(t.PNG(png::Solid(2, 2, 0, 0, 0, 0), 0, 0, 595, 421));
  ASSERT_TRUE(t.PNG(png::Solid(2, 2, 0, 0, 0, 255), 0, 421, 595, 421));
  const pdfwriter::Page page = t.Page();
  const std::string pdf = pdfwriter::AssemblePages(std::span(&page, 1));
  EXPECT_EQ(pdfwriter::fixtures::QpdfCheck(pdf).status, 0);
  const auto raster = pdfwriter::fixtures::RenderGray(pdf, 18);
  ASSERT_GT(raster.width, 0);
  EXPECT_EQ(raster.At(raster.width / 2, raster.height / 4), 0);        // opaque black on top
  EXPECT_EQ(raster.At(raster.width / 2, raster.height * 3 / 4), 255);  // transparent below
}

TEST(BuilderTest, TxtInKeepsTextInsideItsColumn) {
  // "Ab(c)" in Helvetica: 667 + 556 + 333 + 500 + 333 units.
  Builder fits = Builder::New(false);
  fits.TxtIn("Ab(c)", "F2", 50, 100, 10, 23.9);
  Builder plain = Builder::New(false);
  plain.Txt("Ab(c)", "F2", 50, 100, 10);
  EXPECT_EQ(fits.Ops(), plain.Ops());  // what fits is drawn as Txt draws it

  Builder shrunk = Builder::New(false);
  shrunk.TxtIn("Ab(c)", "F2", 50, 100, 10, 20);
  EXPECT_THAT(shrunk.Ops(), ElementsAre("/F2 8.37 Tf 1 0 0 1 50 100 Tm (Ab\\(c\\)) Tj"));

  Builder wrapped = Builder::New(false);
  wrapped.TxtIn("STRA-51B-2025-000123", "F2", 50, 100, 7.5, 30);
  EXPECT_THAT(wrapped.Ops(), ElementsAre("/F2 5 Tf 1 0 0 1 50 102.75 Tm (STRA-51B-) Tj",
                                         "/F2 5 Tf 1 0 0 1 50 97.25 Tm (2025-000123) Tj"));

  Builder cut = Builder::New(false);
  cut.TxtIn(std::string(40, 'M'), "F1", 50, 100, 7.5, 30);
  ASSERT_EQ(cut.Ops().size(), 2u);
  EXPECT_THAT(cut.Ops()[0], HasSubstr("/F1 4 Tf 1 0 0 1 50 102.2 Tm (MMMMMMMMM) Tj"));
  EXPECT_THAT(cut.Ops()[1], HasSubstr("(MMMMMMMM...) Tj"));
}

TEST(WrapTest, PacksWordsWithoutCutting) {
  EXPECT_THAT(WrapCell("a bb ccc", 1, 1), ElementsAre("a bb", "ccc"));  // at least 6
  EXPECT_THAT(Wrap("aaaa bbbbb cc", 10, 2), ElementsAre("aaaa bbbbb", "cc"));
  const std::string word(30, 'w');
  EXPECT_THAT(Wrap(word, 10, 2), ElementsAre(word));
  EXPECT_THAT(Wrap("", 100, 10), ElementsAre());
  EXPECT_THAT(Wrap(" \t\u00A0 ", 100, 10), ElementsAre());
  EXPECT_THAT(Wrap("a", 100, 0), ElementsAre("a"));
  EXPECT_THAT(WrapProtocolColumn("aaaa bbbb", 1, 100), ElementsAre("aaaa", "bbbb"));
}

TEST(WrapTest, DemoPrescriptionKeepsTwoLines) {
  const std::string word(100, 'x');
  EXPECT_THAT(WrapDemoPrescription(word), ElementsAre(std::string(48, 'x'), std::string(48, 'x')));
  EXPECT_THAT(WrapDemoPrescription("  a  b "), ElementsAre("a b"));
}

TEST(FitLinesTest, ShrinksThenCutsWithinTheColumn) {
  struct Case {
    const char* name;
    const char* text;
    int max_lines;
    std::vector<std::string> lines;
    double size;
  };
  const Case cases[] = {
      {"fits", "Dr. Anna Apo", 1, {"Dr. Anna Apo"}, 9},
      {"shrinks", "Dr. Anna Apotheker", 1, {"Dr. Anna Apotheker"}, 8.1},
      {"two lines", "Dr. Maximiliane Hohenzollern", 2, {"Dr. Maximiliane", "Hohenzollern"}, 9},
      {"cut", "Dr. Maximiliane Konstanze Hohenzollern-Sigmaringen", 1, {"Dr. Maximilian..."}, 7},
      {"a word wider than the column",
       "Hohenzollern-Sigmaringen",
       2,
       {"Hohenzollern-Sig", "maringen"},
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FittedLines got = FitLines(c.text, "F2", 9, 72, c.max_lines, 7);
    EXPECT_EQ(got.lines, c.lines);
    EXPECT_DOUBLE_EQ(got.size, c.size);
    for (const std::string& line : got.lines) {
      EXPECT_LE(pdfwriter::ShownWidth(line, pdfwriter::Font::kHelvetica, got.size), 72) << line;
    }
  }
}

TEST(WatermarkTest, FixedForms) {
  EXPECT_EQ(LabelSampleWatermarkOperation(),
            "ET 0.92 0.92 0.92 rg BT /F2 44 Tf 0.94 -0.34 0.34 0.94 90 40 Tm (MUSTER) Tj ET 0 0 0 "
            "rg BT");
  EXPECT_EQ(DemoWatermarkOperation(),
            "ET 0.94 0.94 0.94 rg BT /F1 82 Tf 0.94 -0.34 0.34 0.94 118 270 Tm (DEMO) Tj ET 0 0 0 "
            "rg BT");
  EXPECT_EQ(A4SampleWatermarkOperation(), SampleWatermarkOperation(90, 130, 330));
  EXPECT_EQ(Heading("", "B"), "B");
  EXPECT_EQ(Heading("A", "B"), "A");
  EXPECT_EQ(Leading(9), 11.5);
  EXPECT_EQ(ProtocolLeading(9), 12);
}

}  // namespace
}  // namespace kalvento::documents::page
