/*
 * Draws small pages with known positions and checks what the layout checker reports about them.
 * PageWith turns a drawing function into PDF bytes, which LayoutFaults or ReadLayout then reads
 * back, so a test runs through page builder, writer and checker in one pass. Many expected texts
 * carry measured coordinates, so a change in font metrics or placement can fail them too.
 */
#include "internal/documents/documentstest/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/protocol/protocol_test_support.h"

namespace kalvento::documents::documentstest {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Takes a plain function pointer, so the lambdas passed in must capture nothing.
std::string PageWith(void (*draw)(page::Builder&), bool sample = false) {
  page::Builder b = page::Builder::New(sample);
  draw(b);
  return pdfwriter::AssemblePage(b.Page());
}

// The checker's own cases: each fault it exists to find, and a sound page
// (a watermark across it included) that it lets pass.
TEST(LayoutFaultsTest, FindsWhatOverlapsOrLeavesThePage) {
  struct Case {
    const char* name;
    void (*draw)(page::Builder&);
    const char* fault;  // empty: none
  };
  const Case cases[] = {
      {"two lines apart",
       [](page::Builder& b) {
         b.Txt("Freigabedatum", "F1", 90, 100, 9);
         b.Txt("Unterschrift", "F1", 90, 88, 9);
       },
       ""},
      {"two lines three points apart",
       [](page::Builder& b) {
         // The baselines lie 3 points apart, but a 7-point word's box is about 6.4 points high, so
         // the two lines must overlap.
         b.Txt("Interne Freigabe-Signatur", "F2", 50, 40, 7);
         b.Txt("gezeichnete Unterschrift", "F2", 60, 43, 7);
       },
       "\"gezeichnete\" at x 60.0..97.7, y 41.6..48.0 overlaps \"Interne\""},
      {"a word on a filled square",
       [](page::Builder& b) {
         // PDF allows no path drawing inside a text object, hence ET before the shape and BT after
         // it for the text that follows. The shape spans x 240..390 and y 80..106, so it meets the
         // word at x 240..263.8, y 80..81.7.
         b.Op("ET 0 0 0 rg 240 80 150 26 re f BT");
         b.Txt("Apotheke am Markt", "F2", 230, 76, 8);
       },
       "\"Apotheke\" at x 230.0..263.8, y 74.3..81.7 overlaps \"filled shape\""},
      {"a drawn picture under a name",
       [](page::Builder& b) {
         b.PNG(protocol::fixtures::StrokePNG(40, 20), 225, 50, 40, 20);
         b.Txt("Anna", "F2", 230, 60, 10);
       },
       "overlaps \"inline image\""},
      {"a word past the right margin",
       [](page::Builder& b) { b.Txt("Randlage", "F2", 540, 400, 9); },
       "\"Randlage\" at x 540.0..578.5, y 398.1..406.5 leaves the printable area"},
      {"bars near the bottom edge",
       [](page::Builder& b) { b.Op("ET 0 0 0 rg 100 6 2 22 re f 104 6 2 22 re f BT"); },
       "\"filled shape\" at x 100.0..106.0, y 6.0..28.0 leaves the printable area"},
      {"a heading on a table's top border",
       [](page::Builder& b) {
         b.Txt("Wäge- und Abfüllprotokoll", "F1", 50, 400, 10);
         // The frame's top edge lies at y 378 + 22 = 400, the heading's own baseline, and so cuts
         // the word's box of 397.9..407.2.
         b.Rect(50, 378, 495, 22, 0.7);
       },
       "\"Wäge-\" at x 50.0..80.0, y 397.9..407.2 is crossed by \"rule\" at x 50.0..545.0, y "
       "400.0..400.0"},
      {"a rule under a line and a frame around it",
       [](page::Builder& b) {
         b.Txt("Ausgangsstoffe", "F1", 50, 400, 7);
         b.Line(50, 396, 545, 396, 0.7);
         b.Rect(48, 380, 100, 12, 0.7);
         b.Txt("Amnesia Haze", "F2", 52, 383, 7.5);
       },
       ""},
      {"a light background is no picture",
       [](page::Builder& b) {
         b.Op("ET 0.9 0.9 0.9 rg 40 40 300 300 re f 0 0 0 rg BT");
         b.Txt("Text", "F2", 100, 100, 9);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> faults = LayoutFaults(PageWith(c.draw), 28);
    if (std::string(c.fault).empty()) {
      EXPECT_THAT(faults, IsEmpty());
    } else {
      // One drawing may raise several faults, so one matching line is enough here, while a sound
      // page must give none at all.
      EXPECT_THAT(faults, Contains(HasSubstr(c.fault)));
    }
  }
  // The "MUSTER" across a sample page is meant to lie under the text.
  EXPECT_THAT(LayoutFaults(PageWith([](page::Builder& b) { b.Txt("Probe", "F2", 150, 330, 9); },
                                    /*sample=*/true),
                           28),
              IsEmpty());
}

// The gap from 102 to 107 is 5 points, within the joining distance of 8; the gap from 108 to 200
// is far beyond it. Three bars therefore give two boxes, the first ending at 108.
TEST(ReadLayoutTest, JoinsTheBarsOfOneSymbol) {
  const std::string pdf = PageWith([](page::Builder& b) {
    b.Op("ET 0 0 0 rg 100 100 2 20 re f 107 100 1 20 re f 200 100 2 20 re f BT");
  });
  auto pages = ReadLayout(pdf);
  ASSERT_TRUE(pages) << pages.error().Message();
  ASSERT_EQ(pages->size(), 1u);
  ASSERT_EQ((*pages)[0].graphics.size(), 2u);
  EXPECT_DOUBLE_EQ((*pages)[0].graphics[0].x1, 108);
  EXPECT_EQ((*pages)[0].width, 595);
}

}  // namespace
}  // namespace kalvento::documents::documentstest
