#include "internal/documents/protocol/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/protocol/protocol_test_support.h"

namespace kalvento::documents::protocol {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fx = fixtures;
namespace pfx = pdfwriter::fixtures;

constexpr std::string_view kHmacFootnote =
    "Interne Freigabe-Signatur (HMAC-SHA256), keine qualifizierte elektronische Signatur. "
    "Revisionssicher gespeichert (verkettete Prüfsumme).";
constexpr std::string_view kQesFootnote =
    "Qualifizierte elektronische Signatur (eHBA) nach eIDAS. Revisionssicher gespeichert "
    "(verkettete Prüfsumme).";
constexpr std::string_view kUnsignedFootnote =
    "Keine Freigabe-Signatur erteilt - Freigabe durch Unterschrift der Apotheker:in.";
constexpr std::string_view kBlankFootnote =
    "Leeres Arbeitsformular - keine Freigabe oder Signatur erteilt.";

using domain::weighing::Kind;

Record TwoFlowers() {
  Record r = fx::Weighed();
  r.expected_grams = Mass(15'000);
  r.weighed_grams = Mass(14'980);
  r.items = {Item{"Blüte Alpha", Mass(10'000), Mass(10'000), "CH-1", Kind::kFlower},
             Item{"Blüte Beta", Mass(5'000), Mass(4'980), "CH-2", Kind::kFlower}};
  return r;
}

TEST(GenerateTest, SingleFlowerIsASoundA4Page) {
  const std::string pdf = Generate(fx::Weighed(), fx::Pharmacy());
  EXPECT_EQ(pfx::QpdfCheck(pdf).status, 0);
  EXPECT_EQ(pfx::PdfInfo(pdf, "Pages"), "1");
  EXPECT_THAT(pfx::PdfInfo(pdf, "Page size"), HasSubstr("595 x 842"));
  EXPECT_THAT(pdf, HasSubstr(fx::TextOp("Linden-Apotheke", "F2", 50, 794, 9)));
  EXPECT_THAT(pdf, HasSubstr(fx::TextOp("10115  Berlin", "F2", 50, 772, 8.5)));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Bestell-Nr.: A-1001   ·   erstellt am 07.03.2025")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Name der Cannabisblüte")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Ausgangsstoff")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("CH-1")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("10,05 g")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Stückzahl PM")));
  // The compounding number comes from the filling day and the order's digits.
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("TEIL 4: ABFÜLLPROTOKOLL — NR.: RH-250307-01001")));
  EXPECT_THAT(pdf, Not(HasSubstr("Boveda")));
  EXPECT_THAT(pdf, Not(HasSubstr("(MUSTER)")));
}

// What stands where a mass lay outside its tolerance: the deviation with
// its band at the mass, the block in the head and in part five, and no
// sentence that vouches for the filling.
TEST(GenerateTest, AMassOutsideItsToleranceIsMarkedAndBlocksTheRelease) {
  Record r = fx::Weighed();
  r.check = ToleranceCheck{.deviation = Deviation(2'000), .band = Mass(200), .exceeded = true};
  // pdftotext reads the en and em dashes back as hyphens.
  const std::string text = pfx::PdfText(Generate(r, fx::Pharmacy()));
  EXPECT_THAT(text, HasSubstr("AUSSERHALB DER TOLERANZ - FREIGABE GESPERRT"));
  EXPECT_THAT(text, HasSubstr("+2,00 g (± 0,20 g) -"));
  EXPECT_THAT(text, HasSubstr("außerhalb der"));
  EXPECT_THAT(text, HasSubstr("TEIL 5: FREIGABE - GESPERRT"));
  EXPECT_THAT(text, HasSubstr("Freigabe gesperrt - keine Unterschrift"));
  EXPECT_THAT(text, Not(HasSubstr("korrekt befüllt")));
  EXPECT_THAT(text, Not(HasSubstr("Datum, Unterschrift")));
  EXPECT_THAT(text, Not(HasSubstr("________________")));

  // Within its band the deviation is stated and nothing is blocked.
  r.check = ToleranceCheck{.deviation = Deviation(-50), .band = Mass(100), .exceeded = false};
  const std::string within = pfx::PdfText(Generate(r, fx::Pharmacy()));
  EXPECT_THAT(within, HasSubstr("-0,05 g (± 0,10 g) -"));
  EXPECT_THAT(within, Not(HasSubstr("GESPERRT")));
  EXPECT_THAT(within, HasSubstr("korrekt befüllt"));

  // A position filed without its weight says so, not a dash for grams.
  Record missing = TwoFlowers();
  missing.items[1].weighed_grams.reset();
  EXPECT_THAT(pfx::PdfText(Generate(missing, fx::Pharmacy())), HasSubstr("nicht gewogen"));
}

TEST(GenerateTest, SeveralFlowersGetABlockEach) {
  const std::string pdf = Generate(TwoFlowers(), fx::Pharmacy());
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("2 Blüten – siehe Teil 4")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("1. Ausgangsstoff")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("2. Ausgangsstoff")));
  // The detail line wraps inside the value column.
  EXPECT_THAT(pdf, HasSubstr(fx::TextOp("Charge CH-2 · Soll 5,00 g / Ist", "F1", 162, 401, 8.5)));
  EXPECT_THAT(pdf, HasSubstr(fx::TextOp("4,98 g", "F1", 162, 390, 8.5)));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Ist-Einwaage (gesamt)")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("14,98 g")));
  EXPECT_THAT(pdf, Not(HasSubstr(fx::Shown("Name der Cannabisblüte"))));
}

// Part one counts the starting materials by their kind; one is named.
TEST(GenerateTest, PartOneCountsAndNamesEachKind) {
  const Item flower{"Blüte Alpha", Mass(10'000), Mass(10'000), "CH-1", Kind::kFlower};
  const Item extract{"Extrakt Gamma", Mass(5'000), Mass(5'000), "CH-3", Kind::kExtract};
  const Item unknown{"Sorte Delta", Mass(1'000), Mass(1'000), "CH-4", Kind::kUnknown};
  struct Case {
    const char* name;
    std::vector<Item> items;
    const char* row;  // as pdftotext reads it, the value's first line
  };
  const Case cases[] = {
      {"a flower and an extract", {flower, extract}, "Ausgangsstoffe +1 Blüte, 1 Extrakt . siehe"},
      {"two flowers, one of unknown kind",
       {flower, unknown},
       "Cannabisblüten +2 Blüten . siehe Teil 4"},
      {"two extracts", {extract, extract}, "Cannabisextrakte +2 Extrakte . siehe Teil 4"},
      {"one extract", {extract}, "Name des Extrakts +Extrakt Gamma"},
      {"one flower", {flower}, "Name der Cannabisblüte +Blüte Alpha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = fx::Weighed();
    r.items = c.items;
    EXPECT_THAT(pfx::PdfText(Generate(r, fx::Pharmacy())), testing::ContainsRegex(c.row));
  }
}

TEST(GenerateTest, NoWeighingLeavesEveryWeighedMassBlank) {
  Record r = TwoFlowers();
  r.no_weighing = true;
  const std::string pdf = Generate(r, fx::Pharmacy());
  // Two item blocks and the total.
  EXPECT_EQ(fx::Count(pdf, "____________ g)"), 3);
  EXPECT_THAT(pdf, Not(HasSubstr("4,98")));
}

TEST(GenerateTest, BlankFormShowsPlaceholdersAndNoSignature) {
  Record r = fx::Weighed();
  r.signature = Signature{"Dr. Anna Apo", "2025-03-07T11:00:00+01:00", "HMAC-SHA256", "", ""};
  Options o = fx::Pharmacy();
  o.blank = true;
  const std::string pdf = Generate(r, o);
  EXPECT_EQ(pfx::QpdfCheck(pdf).status, 0);
  EXPECT_THAT(pdf, Not(HasSubstr("Dr. Anna Apo")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Datum, Unterschrift")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown(kBlankFootnote)));
  // Filling date and person, production and use-by date, release date and
  // pharmacist.
  EXPECT_EQ(fx::Count(pdf, fx::Shown("________________")), 6);
  EXPECT_THAT(pdf, Not(HasSubstr("Paula PTA")));
}

TEST(GenerateTest, SampleWinsOverBlank) {
  Options o = fx::Pharmacy();
  o.sample = true;
  o.blank = true;
  o.now = clock::ParseRFC3339("2026-01-13T09:30:00Z").value();
  const std::string pdf = Generate(Record{}, o);
  EXPECT_THAT(pdf, HasSubstr("(MUSTER)"));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("[TEST] Bedienperson")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("TEIL 3: HERSTELLUNGSANWEISUNG — NR.: HA-01")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Abfülldatum:")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("13.01.2026")));
  EXPECT_THAT(pdf, Not(HasSubstr(fx::Shown(kBlankFootnote))));
}

TEST(GenerateTest, BovedaRowOnlyWhenNamedAndNotHidden) {
  Record r = fx::Weighed();
  r.boveda = "Boveda 62 %";
  Options o = fx::Pharmacy();
  EXPECT_THAT(Generate(r, o), HasSubstr(fx::Shown("Boveda 62 %")));
  o.hide_boveda = true;
  EXPECT_THAT(Generate(r, o), Not(HasSubstr("Boveda")));
}

TEST(GenerateTest, SignatureLinesAndFootnotes) {
  struct Case {
    std::string name;
    std::optional<Signature> signature;
    std::string responsible;
    bool image_drawn;
    std::string released_by;
    std::string release_date;
    std::string grey_line;  // empty: none
    std::string_view footnote;
  };
  const std::string png = fx::StrokePNG();
  const Case cases[] = {
      {"qualified with image",
       Signature{"Dr. Anna Apo", "2025-03-08T11:00:00+01:00", "ES256", "qes-hba", png}, "", true,
       "Dr. Anna Apo", "08.03.2025", "QES (eHBA) · ES256 · 08.03.2025", kQesFootnote},
      {"drawn", Signature{"Dr. Anna Apo", "2025-03-08T11:00:00+01:00", "HMAC-SHA256", "", png}, "",
       true, "Dr. Anna Apo", "08.03.2025", "gezeichnete Unterschrift · HMAC-SHA256 · 08.03.2025",
       kHmacFootnote},
      {"undecodable image", Signature{"Dr. Anna Apo", "2025-03-08", "HMAC-SHA256", "", "not png"},
       "", false, "Dr. Anna Apo", "08.03.2025",
       "gezeichnete Unterschrift · HMAC-SHA256 · 08.03.2025", kHmacFootnote},
      {"internal without signer", Signature{"", "2025-03-08T11:00:00+01:00", "HMAC-SHA256", "", ""},
       "Dr. Bernd Verant", false, "Dr. Bernd Verant", "08.03.2025",
       "interne Freigabe · HMAC-SHA256 · 08.03.2025", kHmacFootnote},
      // Before a release part five names neither a date nor a pharmacist.
      {"unsigned with a pharmacist", std::nullopt, "Dr. Bernd Verant", false, "________________",
       "________________", "", kUnsignedFootnote},
      {"unsigned, nobody configured", std::nullopt, "", false, "________________",
       "________________", "", kUnsignedFootnote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r = fx::Weighed();
    r.signature = c.signature;
    Options o = fx::Pharmacy();
    o.responsible = c.responsible;
    const std::string pdf = Generate(r, o);
    EXPECT_EQ(pfx::QpdfCheck(pdf).status, 0);
    EXPECT_EQ(pdf.find(" BI /W ") != std::string::npos, c.image_drawn);
    const std::string release = pfx::PdfText(pdf);
    EXPECT_THAT(release, testing::ContainsRegex("Freigabedatum: +" + c.release_date));
    EXPECT_THAT(release, testing::ContainsRegex("Apotheker:in: +" + c.released_by));
    if (!c.signature) {
      EXPECT_THAT(pdf, Not(HasSubstr("Dr. Bernd Verant")));
    }
    EXPECT_THAT(pdf, HasSubstr(fx::Shown(c.footnote)));
    if (c.grey_line.empty()) {
      EXPECT_THAT(pdf, HasSubstr(fx::Shown("Datum, Unterschrift")));
    } else {
      EXPECT_THAT(pdf, HasSubstr(fx::Shown(c.grey_line)));
      // Without a picture the releasing name stands on the signature line.
      const bool name_on_line = pdf.find(" 10 Tf 1 0 0 1 225 ") != std::string::npos;
      EXPECT_EQ(name_on_line, !c.image_drawn);
    }
  }
}

// The filling's use-by day, as its patient label prints it: 56 days, not
// two calendar months (which would give 03.03.2026).
TEST(GenerateTest, UseByIsTheFillingsEightWeeks) {
  Record r = fx::Weighed();
  r.recorded_at = "2025-12-31T10:00:00+01:00";
  EXPECT_THAT(Generate(r, fx::Pharmacy()), HasSubstr(fx::Shown("25.02.2026")));
  r.use_by_date = "2026-06-30";
  EXPECT_THAT(Generate(r, fx::Pharmacy()), HasSubstr(fx::Shown("30.06.2026")));
}

TEST(GenerateTest, UnparseableRecordedAtIsPrintedAsIs) {
  Record r = fx::Weighed();
  r.recorded_at = "gestern";
  const std::string pdf = Generate(r, fx::Pharmacy());
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Bestell-Nr.: A-1001   ·   erstellt am gestern")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("TEIL 4: ABFÜLLPROTOKOLL — NR.: RH-000000-01001")));
  // "verwendbar bis" has no date to count from.
  const auto at = pdf.find(fx::Shown("verwendbar bis"));
  ASSERT_NE(at, std::string::npos);
  EXPECT_THAT(pdf.substr(at, 120), HasSubstr(fx::Shown("–")));
}

TEST(GenerateTest, PartThreeFollowsPartOne) {
  // The doctor's row always takes two lines in the value column, so part one
  // of short values ends at 559 and part three stands 14 below it; a patient
  // name that wraps moves it down by one line.
  const std::string part3 = "TEIL 3: HERSTELLUNGSANWEISUNG — NR.: –";
  Record r = fx::Weighed();
  EXPECT_THAT(Generate(r, fx::Pharmacy()), HasSubstr(fx::TextOp(part3, "F1", 50, 545, 10.5)));
  r.first_name = "Maximiliane Konstanze";
  r.last_name = "Hohenzollern";
  const std::string wrapped = Generate(r, fx::Pharmacy());
  EXPECT_THAT(wrapped, HasSubstr(fx::TextOp(part3, "F1", 50, 534, 10.5)));
  // Part four follows part three's paragraphs (four lines of 11.5 points
  // from 16 below the title), 14 below the place of their next line.
  EXPECT_THAT(wrapped, HasSubstr(fx::TextOp("TEIL 4: ABFÜLLPROTOKOLL — NR.: RH-250307-01001", "F1",
                                            50, 534 - 16 - 4 * 11.5 - 14, 10.5)));
  // A wording that runs longer pushes it down, never under the text.
  Options o = fx::Pharmacy();
  for (int i = 0; i < 8; ++i)
    o.wording.workplace += "Die Waage wird vor jeder Herstellung justiert. ";
  const std::string pushed = Generate(r, o);
  const auto lines = page::WrapProtocolColumn(o.wording.workplace, 240, 8.5).size();
  EXPECT_GT(lines, 4u);
  EXPECT_THAT(pushed,
              HasSubstr(fx::TextOp("TEIL 4: ABFÜLLPROTOKOLL — NR.: RH-250307-01001", "F1", 50,
                                   534 - 16 - 11.5 * static_cast<double>(lines) - 14, 10.5)));
}

TEST(GenerateTest, WatermarksAndWording) {
  Options o = fx::Pharmacy();
  o.demo = true;
  o.wording.warning = "Nur für Erwachsene.";
  const std::string pdf = Generate(fx::Weighed(), o);
  EXPECT_THAT(pdf, HasSubstr("(DEMO)"));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Nur für Erwachsene.")));
  // The other texts keep the built-in wording.
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Dicht verschlossen und vor Licht geschützt bei unter "
                                       "25 °C lagern.")));
}

TEST(GenerateTest, AProtocolWithoutThePharmacysZoneIsAWiringFault) {
  Options o = fx::Pharmacy();
  o.location = nullptr;
  EXPECT_THROW(Generate(fx::Weighed(), o), errs::Panic);
}

}  // namespace
}  // namespace kalvento::documents::protocol
