/*
 * Checks the demonstration sheet as whole PDFs from Generate, and its text, amount and date
 * functions on their own with tables of inputs. A PDF is read in two ways: its laid-out text shows
 * which words stand on which page, while searches in the raw bytes pin fonts, coordinates and
 * drawing order. The raw searches work only while page contents are stored uncompressed, and a
 * moved column breaks them even when the words stay the same.
 */
#include "internal/documents/demorx/demorx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/pdfwriter/stream_test_support.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::demorx {
namespace demorx_test {

namespace fx = pdfwriter::fixtures;

const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

// The text of each page, as pdftotext lays it out.
std::vector<std::string> PageTexts(const std::string& pdf) {
  // pdftotext ends each page with a form feed, so the pieces before the form feeds are the pages
  // and what follows the last one is dropped: "a\fb\f" gives "a" and "b".
  std::vector<std::string> pages;
  const std::string text = fx::PdfText(pdf);
  std::size_t at = 0;
  for (std::size_t ff = text.find('\f'); ff != std::string::npos; ff = text.find('\f', at)) {
    pages.push_back(text.substr(at, ff - at));
    at = ff + 1;
  }
  return pages;
}

bool Has(const std::string& text, std::string_view piece) {
  return text.find(piece) != std::string::npos;
}

// Two digits keep the names distinct as substrings: a plain "Position 2" would also be found in
// "Position 25".
std::string Position(std::size_t i) { return format::Sprintf("Position %02d", i); }

TEST(GenerateTest, RowsSplitIntoPagesOfEight) {
  struct Case {
    std::size_t items;
    std::vector<std::size_t> rows_per_page;
  };
  // No items still give one page with one placeholder row; 9 spill one row onto a second page; 30
  // are cut to 24, which fill three pages.
  for (const Case& c : {Case{0, {1}}, Case{9, {8, 1}}, Case{30, {8, 8, 8}}}) {
    SCOPED_TRACE(c.items);
    PrescriptionInput in;
    for (std::size_t i = 1; i <= c.items; ++i) in.items.push_back({Position(i), 2.5, "Blüte"});
    auto pdf = Generate(in, Berlin());
    ASSERT_TRUE(pdf) << pdf.error().Message();
    EXPECT_EQ(fx::QpdfCheck(*pdf).status, 0);
    const std::size_t n = c.rows_per_page.size();
    EXPECT_EQ(fx::PdfInfo(*pdf, "Pages"), std::to_string(n));
    const std::vector<std::string> pages = PageTexts(*pdf);
    ASSERT_EQ(pages.size(), n);
    // Runs on across the pages, so with 9 items the second page has to show Position 09 and not
    // start again at 01.
    std::size_t item = 1;
    for (std::size_t k = 0; k < n; ++k) {
      SCOPED_TRACE(k + 1);
      const std::string& page = pages[k];
      EXPECT_TRUE(Has(page, format::Sprintf("Seite %d/%d", k + 1, n)));
      EXPECT_TRUE(Has(page, "MUSTER / DEMO - kein echtes Rezept"));
      EXPECT_TRUE(Has(page, "Demonstrationsdokument für Softwaretests"));
      EXPECT_TRUE(Has(page, "Ausschließlich synthetische Trainingsdaten."));
      EXPECT_EQ(fx::Count(page, c.items == 0 ? "Demo-Artikel" : "Blüte"),
                static_cast<int>(c.rows_per_page[k]));
      for (std::size_t r = 0; r < c.rows_per_page[k] && c.items > 0; ++r, ++item) {
        EXPECT_TRUE(Has(page, Position(item))) << item;
      }
    }
    if (c.items == 0) {
      EXPECT_TRUE(Has(pages[0], "Keine Demo-Position hinterlegt"));
      // The title also holds a dash, so the empty amount is looked up with its coordinates.
      EXPECT_TRUE(Has(*pdf, "/F2 9 Tf 1 0 0 1 490 568 Tm (-) Tj"));
    }
    for (std::size_t dropped = 25; dropped <= c.items; ++dropped) {
      EXPECT_FALSE(Has(*pdf, Position(dropped))) << dropped;
    }
  }
}

TEST(GenerateTest, HeaderTextsAndTheirDefaults) {
  struct Case {
    std::string name;
    PrescriptionInput in;
    std::vector<std::string> shown;
  };
  const std::string source(150, 's');
  // The offset moves the day: 00:30 at +02:00 is 22:30 UTC, which in Berlin's winter time is 23:30
  // on 4 March.
  const Case cases[] = {
      {"everything missing",
       {},
       {"DEMO-OHNE-REFERENZ", "Fiktive Demo-Person", "Fiktive Demo-Quelle", "Demo-Datum"}},
      {"given texts",
       {"B-7",
        "Erika",
        "Muster",
        "Telemedizin (Vorführung)",
        "2024-03-05T00:30:00+02:00",
        {{"A\u20AC", "5", "Art\u03A9"}}},
       {"B-7", "Erika Muster", "Telemedizin (Vorführung)", "04.03.2024", "A EUR", "5,00 g",
        "Art?"}},
      {"only a last name and a long source",
       {"", "  ", "Muster", source, "", {}},
       {"Muster", source.substr(0, 100)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pdf = Generate(c.in, Berlin());
    ASSERT_TRUE(pdf) << pdf.error().Message();
    EXPECT_EQ(fx::QpdfCheck(*pdf).status, 0);
    const std::string text = fx::PdfText(*pdf);
    for (const std::string& piece : c.shown) EXPECT_TRUE(Has(text, piece)) << piece;
  }
  auto pdf = Generate({"", "", "", std::string(150, 's'), "", {}}, Berlin());
  ASSERT_TRUE(pdf);
  // The table's search for 100 letters would also succeed on an uncut 150, so the cut is proved
  // here by the absence of 101 in a row.
  EXPECT_TRUE(Has(*pdf, fx::Shown(std::string(100, 's'))));
  EXPECT_FALSE(Has(*pdf, std::string(101, 's')));
  auto empty_date = Generate({}, Berlin());
  ASSERT_TRUE(empty_date);
  EXPECT_TRUE(Has(*empty_date, "318 636 Tm (-) Tj"));
}

TEST(GenerateTest, LongNamesWrapIntoTwoLines) {
  std::string name;
  for (int i = 0; i < 30; ++i) name += format::Sprintf("Wort%02d ", i);  // 210 characters
  auto pdf = Generate({"R", "", "", "", "", {{name, {}, ""}}}, Berlin());
  ASSERT_TRUE(pdf);
  EXPECT_EQ(fx::QpdfCheck(*pdf).status, 0);
  // 120 characters are kept; seven six-letter words and their blanks fill a
  // line of 48 exactly, and the third line is not shown.
  EXPECT_TRUE(Has(
      *pdf, "/F2 10 Tf 1 0 0 1 58 568 Tm (Wort00 Wort01 Wort02 Wort03 Wort04 Wort05 Wort06) Tj"));
  EXPECT_TRUE(Has(
      *pdf, "/F2 9 Tf 1 0 0 1 58 555 Tm (Wort07 Wort08 Wort09 Wort10 Wort11 Wort12 Wort13) Tj"));
  // The cut at 120 keeps 17 words of seven characters and a lone "W", so Wort14 survives it and is
  // missing only because a name gets two lines.
  EXPECT_FALSE(Has(*pdf, "Wort14"));
  EXPECT_TRUE(Has(*pdf, "/F2 9 Tf 1 0 0 1 490 568 Tm (-) Tj"));
  EXPECT_TRUE(Has(*pdf, "/F2 9 Tf 1 0 0 1 390 568 Tm (Demo-Artikel) Tj"));
}

TEST(GenerateTest, TheStreamOpensWithTheWatermarkAndBand) {
  auto pdf = Generate({}, Berlin());
  ASSERT_TRUE(pdf);
  // A PDF paints in stream order, so the watermark comes first or it would cover the text. Each
  // colour is set back to black after use, since it outlives the BT/ET pair and would tint what
  // follows.
  EXPECT_TRUE(Has(*pdf,
                  "BT\nET 0.94 0.94 0.94 rg BT /F1 82 Tf 0.94 -0.34 0.34 0.94 118 270 Tm (DEMO) Tj "
                  "ET 0 0 0 rg BT\nET 0.94 0.94 0.94 rg 36 774 523 38 re f 0 0 0 rg BT\n"
                  "ET 0.68 0 0 rg BT\n/F1 16 Tf 1 0 0 1 48 790 Tm (MUSTER / DEMO - kein echtes "
                  "Rezept) Tj\nET 0 0 0 rg BT\n"));
  EXPECT_TRUE(Has(*pdf, "ET 0.84 0.84 0.84 RG 48 546 m 547 546 l S 0 0 0 RG BT"));
  EXPECT_TRUE(Has(*pdf, "ET 0.7 0.7 0.7 RG 48 70 m 547 70 l S 0 0 0 RG BT\n"));
  EXPECT_TRUE(Has(*pdf, "/F2 9 Tf 1 0 0 1 486 52 Tm (Seite 1/1) Tj\nET"));
}

TEST(GenerateTest, AZoneIsRequired) {
  auto pdf = Generate({}, nullptr);
  ASSERT_FALSE(pdf);
  EXPECT_TRUE(errs::Is(pdf.error(), kErrNoZone));
}

TEST(PrintableTextTest, Sanitising) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  };
  // The limit counts characters after the euro sign is widened and before the ends are trimmed:
  // "€" becomes " EUR ", the cut to 3 leaves " EU", and trimming gives "EU". The literal "a\xff"
  // is split from "b" because a hex escape takes in any hex digit that follows.
  const Case cases[] = {
      {"A\u20AC", 120, "A EUR"},
      {"\u20AC5", 120, "EUR 5"},
      {"Blüte\t22\n\r1", 120, "Blüte 22 1"},
      {"\u03A9mega", 120, "?mega"},
      {"a\xff"
       "b",
       120, "a?b"},
      {"ab\u00ADcd", 120, "ab cd"},
      {"x\u200By\uFEFFz\u2028w", 120, "x y z w"},
      {"\u00A0 \u00A0Öl\u00A0\u00A0Ä  ", 120, "Öl Ä"},
      {"\x7f\u0085", 120, "fb"},
      {"   ", 120, "fb"},
      {"", 120, "fb"},
      {"abcdef", 3, "abc"},
      {"\u20AC", 3, "EU"},
      {"Müller\u00E9", 6, "Müller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PrintableText(c.in, c.limit, "fb"), c.want);
  }
}

TEST(DisplayAmountTest, Amounts) {
  struct Case {
    std::string name;
    Amount amount;
    std::string want;
  };
  // 0.125 is exact in binary, so it is a true tie and tells rounding away from zero (0,13) from
  // rounding to even (0,12). NaN compares false with any number, so a bare test for too large or
  // too small would let it through.
  const Case cases[] = {
      {"double", 2.5, "2,50 g"},
      {"float", 2.5f, "2,50 g"},
      {"int", 5, "5,00 g"},
      {"int64", std::int64_t{1000}, "1000,00 g"},
      {"rounding half away from zero", 0.125, "0,13 g"},
      {"text comma", std::string("2,5"), "2,50 g"},
      {"text point", std::string(" 2.5 "), "2,50 g"},
      {"text leading comma", std::string(",5"), "0,50 g"},
      {"text 1000", std::string("1000"), "1000,00 g"},
      {"two points", std::string("2.5.1"), "-"},
      {"word", std::string("abc"), "-"},
      {"trailing point", std::string("2."), "-"},
      {"sign", std::string("+2"), "-"},
      {"exponent", std::string("1e2"), "-"},
      {"Arabic-Indic digit", std::string("\u0662"), "-"},
      {"empty text", std::string(""), "-"},
      {"zero", 0, "-"},
      {"zero text", std::string("0,0"), "-"},
      {"negative", -1, "-"},
      {"above 1000", 1000.5, "-"},
      {"above 1000 as text", std::string("1000,01"), "-"},
      {"not a number", std::nan(""), "-"},
      {"infinite", HUGE_VAL, "-"},
      {"absent", std::monostate{}, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisplayAmount(c.amount), c.want);
  }
}

TEST(DisplayDateTest, CalendarDateInThePharmacysZone) {
  const date::time_zone* new_york = clock::LoadZone("America/New_York").value();
  struct Case {
    std::string text;
    const date::time_zone* zone;
    std::string want;
  };
  // A bare date is a day, not an instant: read as midnight UTC, 2024-03-05 would become 4 March in
  // New York. With an offset the zone decides: 23:30 UTC is 00:30 on the 6th in Berlin, and 02:00
  // UTC is 21:00 on the 4th in New York.
  const Case cases[] = {
      {"2024-03-05", Berlin(), "05.03.2024"},
      {"2024-03-05", new_york, "05.03.2024"},
      {"2024-03", Berlin(), "01.03.2024"},
      {"2024-03-05T00:30:00+02:00", Berlin(), "04.03.2024"},
      {"2024-03-05T23:30:00Z", Berlin(), "06.03.2024"},
      {"2024-03-05T02:00:00Z", new_york, "04.03.2024"},
      {"2024-03-05T00:30", Berlin(), "05.03.2024"},
      {"kein Datum", Berlin(), "-"},
      {"2024-13-01", Berlin(), "-"},
      {"", Berlin(), "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DisplayDate(c.text, c.zone), c.want);
  }
}

}  // namespace demorx_test
}  // namespace kalvento::documents::demorx
