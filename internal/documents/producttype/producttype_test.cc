#include "internal/documents/producttype/producttype.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/pdfwriter/text.h"

namespace kalvento::documents::producttype {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace pfx = pdfwriter::fixtures;

std::string Shown(std::string_view text) {
  return "(" + pdfwriter::EncodeLatin1(pdfwriter::Escape(text)) + ")";
}

Options Empty() {
  Options o;
  o.pharmacy = {"Linden-Apotheke", "Hauptstraße 1", "10115", "Berlin"};
  return o;
}

TEST(ProductTypeTest, EmptyUnreleasedTypeKeepsOnlyTheComposedBlocks) {
  Options o = Empty();
  o.product_name = " \u00a0 ";
  const std::string plaus = PlausibilityCheck(o);
  EXPECT_EQ(pfx::QpdfCheck(plaus).status, 0);
  // The paragraph's wrap drops the blank before the first separator.
  EXPECT_THAT(plaus, HasSubstr(Shown("— ")));
  EXPECT_THAT(plaus, HasSubstr(Shown("· 0 · ")));
  EXPECT_THAT(plaus, HasSubstr(Shown("Produkttyp")));
  EXPECT_THAT(plaus, Not(HasSubstr(Shown("Ansatzmenge:"))));
  EXPECT_THAT(plaus, HasSubstr(Shown(std::string(10, '_'))));
  EXPECT_THAT(plaus, HasSubstr(Shown(std::string(26, '_'))));
  EXPECT_THAT(plaus,
              HasSubstr(Shown("Vorlage — Freigabe durch Apotheker erforderlich (§ 7 Abs. 1b, § 8 "
                              "ApBetrO).")));
  const std::string inspection = InspectionInstruction(o);
  EXPECT_THAT(inspection, HasSubstr(Shown("/ ")));
  EXPECT_EQ(pfx::PdfInfo(ProductionInstruction(o), "Pages"), "1");
}

TEST(ProductTypeTest, WordingFillsAnUnreleasedTypeButNotAReleasedOne) {
  Options o = Empty();
  o.wording.stability = "Stabil laut Wortlaut";
  o.wording.storage = "Kühl lagern";
  o.wording.procedure = {"Wiegen", " "};
  o.profile.scale = "Waage 7";
  o.profile.application_route = domain::batchproduction::Route::kPeroral;
  o.total_grams = 12'500;
  o.wording.starting_material = "Blüten";
  EXPECT_THAT(PlausibilityCheck(o), HasSubstr(Shown("Stabil laut Wortlaut")));
  EXPECT_THAT(PlausibilityCheck(o), HasSubstr(Shown("12,50 g")));
  EXPECT_THAT(PlausibilityCheck(o), HasSubstr(Shown("peroral — ")));
  const std::string prod = ProductionInstruction(o);
  EXPECT_EQ(pfx::PdfInfo(prod, "Pages"), "2");
  EXPECT_THAT(prod, HasSubstr(Shown("Kühl lagern")));
  EXPECT_THAT(prod, HasSubstr(Shown("Waage 7")));
  const std::string insp = InspectionInstruction(o);
  EXPECT_THAT(insp, HasSubstr(Shown("1. Wiegen")));
  EXPECT_THAT(insp, HasSubstr(Shown("2. ")));

  o.approval = Approval{" ", "01.02.2025", true, false};
  o.pharmacist = "Dr. Rot";
  const std::string released = PlausibilityCheck(o);
  EXPECT_THAT(released, Not(HasSubstr(Shown("Stabil laut Wortlaut"))));
  EXPECT_THAT(released, Not(HasSubstr(Shown("Applikationsart / Darreichungsform:"))));
  EXPECT_THAT(released, HasSubstr(Shown("Freigabe: Dr. Rot · QES (eHBA) · 01.02.2025. "
                                        "Revisionssicher gespeichert.")));
  EXPECT_EQ(pfx::PdfInfo(ProductionInstruction(o), "Pages"), "1");
  EXPECT_THAT(ProductionInstruction(o), Not(HasSubstr(Shown("Waage 7"))));
  o.approval->covers_profile = true;
  EXPECT_THAT(ProductionInstruction(o), HasSubstr(Shown("Waage 7")));
  EXPECT_THAT(PlausibilityCheck(o), HasSubstr(Shown("peroral — ")));
}

TEST(TrimBlankTest, DocumentBlanks) {
  EXPECT_EQ(TrimBlank("\ufeff\u2003 a b\u3000\n"), "a b");
  EXPECT_EQ(TrimBlank("\u200b"), "\u200b");
}

}  // namespace
}  // namespace kalvento::documents::producttype
