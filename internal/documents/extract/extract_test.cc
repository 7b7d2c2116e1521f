/*
 * Checks the route, weight and truncation helpers on small tables, then renders whole documents
 * and searches their bytes for the expected text. The document tests start from the shared extract
 * run and options, change a few fields and render again, so a later expectation in a test depends
 * on the changes made before it. Some also run a structural check on the PDF, since matching text
 * alone would not show a broken file.
 */
#include "internal/documents/extract/extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/extract/extract_test_support.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"

namespace kalvento::documents::extract {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fx = fixtures;
namespace pfx = pdfwriter::fixtures;

// The third case shows that the run's route wins over the template's, and the fifth that a word
// NormalizeRoute does not know leaves the choice to the template.
TEST(RouteTest, WordsAndFallbacks) {
  struct Case {
    std::string run_route;
    std::string template_route;
    std::string want;
  };
  const Case cases[] = {
      {" oral ", "", "peroral"},
      {"PERORAL", "", "peroral"},
      {"Inhalation", "peroral", "inhalativ"},
      {"inhalativ ", "", "inhalativ"},
      {"p.o.", "oral", "peroral"},
      {"", "", "inhalativ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run_route);
    extract::Run r;
    r.route = c.run_route;
    Templates t;
    t.route_of_administration = c.template_route;
    EXPECT_EQ(ApplicationRoute(r, t), c.want);
  }
  extract::Run oral;
  oral.route = "peroral";
  EXPECT_EQ(RouteText("Spray", "peroral", DosageFormTexts(), oral), "Lösung/Tropfen zum Einnehmen");
  // This run states no route, so the template's text stands, trimmed of its outer spaces.
  EXPECT_EQ(RouteText(" Spray ", "inhalativ", DosageFormTexts(), extract::Run{}), "Spray");
  EXPECT_EQ(ProductionText("eigener Text", "peroral", StepsTexts(), oral), StepsTexts().oral);
  extract::Run inhal;
  inhal.route = "inhalativ";
  // Here the two choosers part: ProductionText keeps the template's text for an inhalative run,
  // where RouteText would print the built-in one.
  EXPECT_EQ(ProductionText("eigener Text", "inhalativ", StepsTexts(), inhal), "eigener Text");
}

// Zero, negative and missing factors all count as 1. The 2'345 case lies exactly halfway between
// 2,34 and 2,35 and pins the rounding to half up; a missing fill weight gives the dash without a
// unit.
TEST(CorrectedWeightTest, FactorRules) {
  using domain::weighing::Mass;
  struct Case {
    std::optional<Mass> fill;
    std::optional<double> factor;
    std::string want;
  };
  const Case cases[] = {
      {Mass(10'000), 1.04, "10,40 g"}, {Mass(10'000), 0, "10,00 g"},
      {Mass(10'000), -2, "10,00 g"},   {Mass(10'000), std::nullopt, "10,00 g"},
      {Mass(2'345), 1, "2,35 g"},      {std::nullopt, 1, "–"},
  };
  for (const Case& c : cases) {
    extract::Run r;
    r.fill_weight = c.fill;
    r.correction_factor = c.factor;
    EXPECT_EQ(CorrectedWeight(r), c.want);
  }
}

TEST(TruncateTest, CountsUTF16Units) {
  const std::string s42(42, 'a');
  EXPECT_EQ(Truncate(s42, 42), s42);
  EXPECT_EQ(Truncate(s42 + "b", 42), s42);
  // The emoji takes two UTF-16 units, so limit 2 leaves room for half of it and yields U+FFFD,
  // while limit 3 holds it whole and drops only the "b".
  EXPECT_EQ(Truncate("a\U0001F600b", 2), "a\uFFFD");
  EXPECT_EQ(Truncate("a\U0001F600b", 3), "a\U0001F600");
}

TEST(ProductionProtocolTest, TitlesFollowTheProductType) {
  extract::Run r = fx::Extract();
  std::string pdf = ProductionProtocol(r, fx::Linden());
  EXPECT_EQ(pfx::QpdfCheck(pdf).status, 0);
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Abfüllprotokoll für Rezepturarzneimittel")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Wäge-/Abfüllprotokoll nach § 7 Abs. 1 ApBetrO")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("10,40 g")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("20")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown(
                       "Vorlage — Freigabe durch Apotheker erforderlich (§ 7 Abs. 1 ApBetrO).")));
  // The product type alone moves the title from Rezeptur to Defektur; the release set next
  // replaces the template notice with the signed footnote.
  r.product_type = ProductTypeReference{"PA-1", ""};
  r.release = Release{"Dr. Weiß", "2025-03-08", "ECDSA-P256", "", "qes-hba"};
  pdf = ProductionProtocol(r, fx::Linden());
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Abfüllprotokoll für Defekturarzneimittel")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("QES (eHBA) · ECDSA-P256")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Freigabe signiert: Dr. Weiß · QES (eHBA) · 08.03.2025. "
                                       "Revisionssicher gespeichert.")));
  r.fill_weight.reset();
  r.package_count.reset();
  pdf = ProductionProtocol(r, fx::Linden());
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("– g")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("–")));
}

TEST(ProductionInstructionTest, ReleasedTextsAndFallbacks) {
  extract::Run r = fx::Extract();
  r.route = "peroral";
  Options o = fx::Linden();
  // The run's own route must win over this text, so the oral dosage form is expected instead of
  // "Spray".
  o.templates.dosage_form = "Spray";
  std::string pdf = ProductionInstruction(r, o);
  EXPECT_EQ(pfx::QpdfCheck(pdf).status, 0);
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Lösung/Tropfen zum Einnehmen")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Δ9-THC 25 % / CBD 1 %")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Erstellt/geprüft durch Apotheker:")));
  EXPECT_THAT(pdf, HasSubstr("Dicht verschlossen und vor Licht"));
  o.release = Release{"Dr. Weiß", "2025-01-02", "HMAC-SHA256", "", ""};
  o.document_number = " HA-7 ";
  pdf = ProductionInstruction(r, o);
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("HA-7")));
  // The instruction prints the signing date as stored, unlike ReleaseFootnote, which turns
  // "2025-03-08" into "08.03.2025".
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("am 2025-01-02 · HMAC-SHA256")));
  // A released product type prints its own (empty) storage text.
  EXPECT_THAT(pdf, Not(HasSubstr("Dicht verschlossen und vor Licht")));
}

TEST(TestDocumentTest, NumbersRiskAndProcedure) {
  Options o = fx::Linden();
  // Blank entries count as no procedure, so a built-in step is expected below.
  o.templates.procedure = {" ", ""};
  const std::string pdf = TestDocument(fx::Extract(), o);
  EXPECT_EQ(pfx::QpdfCheck(pdf).status, 0);
  EXPECT_EQ(pfx::PdfInfo(pdf, "Pages"), "2");
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("FA250307-123")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Interne Prüf-Nr.: FP25030723")));
  EXPECT_THAT(pdf, HasSubstr("Berechneter Risikoscore: 100,"));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Inhalanda")));
  EXPECT_THAT(pdf, HasSubstr(fx::Encoded("Gerät/Trennsäule kalibrieren")));
  EXPECT_THAT(pdf, HasSubstr(fx::Shown("Prüfanweisung: keine hinterlegt")));
  EXPECT_THAT(pdf,
              HasSubstr(fx::Shown("Freigabe durch Apotheker erforderlich (§ 8 Abs. 4 ApBetrO).")));

  extract::Run r = fx::Extract();
  r.route = "oral";
  // Without a production date the two numbers behave differently: the FA number takes the day of
  // the options' clock, 250401, while the internal number shows a dash in place of the date.
  r.produced_at.clear();
  r.release = Release{"Dr. Weiß", "2025-03-08", "ECDSA", "", "qes-hba"};
  // A negative score is printed as it stands, neither clamped nor replaced.
  o.templates.risk_score = -3;
  o.templates.procedure = {"  eigener Schritt  "};
  const std::string second = TestDocument(r, o);
  EXPECT_THAT(second, HasSubstr(fx::Shown("FA250401-123")));
  EXPECT_THAT(second, HasSubstr(fx::Shown("Interne Prüf-Nr.: FP–")));
  EXPECT_THAT(second, HasSubstr("Berechneter Risikoscore: -3,"));
  EXPECT_THAT(second, HasSubstr(fx::Shown("peroral")));
  // Kept entries are not trimmed; the paragraph's wrap drops the spaces at its edges.
  EXPECT_THAT(second, HasSubstr("(eigener Schritt"));
  EXPECT_THAT(second, HasSubstr(fx::Encoded("QES (eHBA)")));
}

TEST(SampleTest, SampleRunOnEveryPage) {
  Options o = fx::Linden();
  o.sample = true;
  const std::string pdf = TestDocument(fx::Extract(), o);
  // The test document has two pages and each carries the watermark once, so a count of 2 covers
  // both.
  EXPECT_EQ(fx::Count(pdf, "(MUSTER)"), 2);
  EXPECT_THAT(pdf, HasSubstr("EXTR-77A-D01"));
  EXPECT_THAT(pdf, HasSubstr(fx::Encoded("Va. Dizozodi · interne Freigabe · 01.04.2025")));
  // RunFor is also called directly, because the documents print days while these fields hold full
  // instants. Production is the clock's own time, and the use-by date lies three calendar months
  // later.
  const extract::Run s = RunFor(fx::Extract(), o);
  EXPECT_EQ(s.produced_at, "2025-04-01T08:00:00.000Z");
  EXPECT_EQ(s.usable_until, "2025-07-01T08:00:00.000Z");
}

// A caller that names no zone gets the documents of the process's zone,
// not a stopped program.
TEST(ProductionInstructionTest, DocumentsWithoutAZoneDateInTheProcesssZone) {
  Options bare = fx::Linden();
  bare.clock = {};
  Options local = fx::Linden();
  local.clock = At(clock::kZeroInstant, clock::Local());
  EXPECT_EQ(Location(bare), clock::Local());
  // Comparing the complete output covers each date a document prints, not just the ones a text
  // search would name. Both sides must therefore agree in everything but the way the zone was
  // given.
  EXPECT_EQ(ProductionInstruction(fx::Extract(), bare),
            ProductionInstruction(fx::Extract(), local));
  EXPECT_EQ(ProductionProtocol(fx::Extract(), bare), ProductionProtocol(fx::Extract(), local));
  EXPECT_EQ(TestDocument(fx::Extract(), bare), TestDocument(fx::Extract(), local));
}

}  // namespace
}  // namespace kalvento::documents::extract
