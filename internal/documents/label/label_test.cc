#include "internal/documents/label/label.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/documents/code128/code128.h"
#include "internal/documents/label/label_test_support.h"
#include "internal/documents/label/shared.h"
#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/qr/qr.h"

namespace kalvento::documents::label {
namespace {

namespace fx = pdfwriter::fixtures;
using fixtures::Now;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Squash(std::string text) {
  // pdftotext lays out columns with runs of spaces.
  std::string out;
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

TEST(PatientTest, PrintsTheLabelTexts) {
  auto pdf = Patient(Now(), fixtures::SamplePatient());
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  EXPECT_EQ(fx::QpdfCheck(*pdf).status, 0);
  EXPECT_EQ(fx::PdfInfo(*pdf, "Pages"), "1");
  EXPECT_EQ(fx::PdfInfo(*pdf, "Page size"), "420 x 150 pts");
  const std::string text = Squash(fx::PdfText(*pdf));
  for (const char* want :
       {"Erika Mustermann", "Cannabisblüten", "10,00 g Delta9-THC Sorte 22/1 (?a) €",
        "Hergestellt am: 13.01.2026", "Verwendbar bis: 10.03.2026", "Gehalt: 22,0%/1,0% THC/CBD",
        "Charge: CH-4711", "Dosierung gemäß ärztlicher Anweisung", "verdampfen und inhalieren.",
        "über 25 °C lagern", "Linden-Apotheke", "Hauptstraße 1, 12345 Musterstadt",
        "Telefon: 030 123456"}) {
    EXPECT_THAT(text, HasSubstr(want));
  }
}

TEST(PatientTest, EqualInputGivesEqualBytes) {
  PatientLabel l = fixtures::SamplePatient();
  l.logo = fixtures::Logo();
  const std::vector<PatientLabel> labels(2, l);
  EXPECT_EQ(*Patient(Now(), l), *Patient(Now(), l));
  EXPECT_EQ(*Patients(labels, Now()), *Patients(labels, Now()));
  EXPECT_EQ(*BatchProduction(fixtures::SampleBatch()), *BatchProduction(fixtures::SampleBatch()));
}

TEST(PatientTest, LaysOutLinesByTheirData) {
  PatientLabel l = fixtures::SamplePatient();
  l.batch = "   ";
  l.produced_at = {*clock::ParseRFC3339("2025-03-14T23:30:00Z"),
                   pdfwriter::Zone::Named(fixtures::Berlin())};
  l.amount_grams = domain::weighing::Mass(1'005);
  l.customer_name = "";
  l.pharmacy.phone = "";
  l.kind = domain::inventory::Kind::kUndeclared;
  l.product_name = "Vape Kartusche";
  l.peroral = true;
  auto page = PatientPage(l, Now());
  ASSERT_TRUE(page.has_value());
  const std::string& c = page->content;
  // The em dash of an empty name goes through the escaper like every text.
  EXPECT_THAT(c, HasSubstr("/F1 14 Tf 1 0 0 1 12 134 Tm (-) Tj"));
  EXPECT_THAT(c, HasSubstr("/F1 10 Tf 1 0 0 1 12 120 Tm (Cannabisextrakt) Tj"));
  EXPECT_THAT(c, HasSubstr("/F2 8 Tf 1 0 0 1 12 108 Tm (1,01 g Vape Kartusche) Tj"));
  EXPECT_THAT(c, HasSubstr("Tm (Hergestellt am: 15.03.2025) Tj"));
  EXPECT_THAT(c, Not(HasSubstr("Charge")));
  EXPECT_THAT(c, HasSubstr("/F1 8 Tf 1 0 0 1 12 58 Tm (Dosierung"));
  EXPECT_THAT(c, HasSubstr("/F2 8 Tf 1 0 0 1 12 46 Tm (peroral einnehmen.) Tj"));
  EXPECT_THAT(c, HasSubstr("Tm (Gehalt: ?%/?% THC/CBD) Tj"));
  EXPECT_THAT(c, HasSubstr("/F2 7 Tf 1 0 0 1 230 55 Tm () Tj"));
  EXPECT_THAT(c, HasSubstr("/F1 12 Tf 1 0 0 1 250 94 Tm (Linden-Apotheke) Tj"));
  EXPECT_EQ(page->resources, pdfwriter::kFontResources);
  EXPECT_TRUE(page->objects.empty());

  // A flower stays inhaled whatever the flag says.
  l.kind = domain::inventory::Kind::kFlower;
  EXPECT_THAT(PatientPage(l, Now())->content, HasSubstr("(verdampfen und inhalieren.) Tj"));
}

// The use-by day counts 56 calendar days in the pharmacy's zone: a spring
// clock change between the two days must not push it to the next day.
TEST(PatientTest, UseByCountsCalendarDaysAcrossAClockChange) {
  struct Case {
    const char* name;
    const char* produced;  // UTC
    const char* made;
    const char* usable;
  };
  const Case cases[] = {
      {"late evening before the spring change", "2026-02-10T22:30:00Z", "10.02.2026", "07.04.2026"},
      {"just after midnight before the autumn change", "2026-09-10T22:30:00Z", "11.09.2026",
       "06.11.2026"},
      {"no change between", "2026-01-13T09:00:00Z", "13.01.2026", "10.03.2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatientLabel l = fixtures::SamplePatient();
    l.produced_at = {*clock::ParseRFC3339(c.produced), pdfwriter::Zone::Named(fixtures::Berlin())};
    auto page = PatientPage(l, Now());
    ASSERT_TRUE(page.has_value()) << page.error().Message();
    EXPECT_THAT(page->content, HasSubstr(std::string("(Hergestellt am: ") + c.made + ") Tj"));
    EXPECT_THAT(page->content, HasSubstr(std::string("(Verwendbar bis: ") + c.usable + ") Tj"));
  }

  // Without the pharmacy's zone there is no day to count in.
  PatientLabel unzoned = fixtures::SamplePatient();
  unzoned.zone = nullptr;
  EXPECT_EQ(PatientPage(unzoned, Now()).error(), kErrNoZone);
  EXPECT_EQ(Patient(Now(), unzoned).error(), kErrNoZone);
}

TEST(PatientTest, DrawsBarcodeAndLogo) {
  PatientLabel l = fixtures::SamplePatient();
  l.logo = fixtures::Logo();
  auto page = PatientPage(l, Now());
  ASSERT_TRUE(page.has_value());
  EXPECT_THAT(page->content,
              ::testing::StartsWith("q 138.00 0 0 23.00 240.00 83.00 cm /Im0 Do Q\nBT\n"));
  EXPECT_THAT(page->content, Not(HasSubstr("250 94 Tm")));
  EXPECT_EQ(page->resources, std::string(pdfwriter::kFontResources) + "/XObject<</Im0 5 0 R>>");
  ASSERT_EQ(page->objects.size(), 2u);
  EXPECT_THAT(page->objects[0].body,
              ::testing::StartsWith("<</Type/XObject/Subtype/Image/Width 600/Height 100/ColorSpace/"
                                    "DeviceRGB/BitsPerComponent 8/Filter/FlateDecode/SMask 6 0 R/"
                                    "Length "));
  EXPECT_THAT(page->objects[1].body, HasSubstr("/ColorSpace/DeviceGray/"));
  // The barcode, centred, from y 12 up to 30: as far above the bottom edge
  // as the text from the left one, and below the lowest line of text.
  const int n = *code128::WidthModules("A-10023");
  const double m = std::min(1.9, 396.0 / (n + 20));
  auto bars = code128::Rects("A-10023", std::max(12.0, (420 - (n + 20) * m) / 2), 12, m, 18);
  std::string expected = "\nET\n";
  for (const std::string& op : bars->ops) expected += op + "\n";
  expected += "BT\nET";
  EXPECT_THAT(page->content, ::testing::EndsWith(expected));

  // No barcode: an empty graphics section before the final ET.
  l.no_barcode = true;
  EXPECT_THAT(PatientPage(l, Now())->content, ::testing::EndsWith("Tj\n\nET"));
  l.no_barcode = false;
  l.order_number = "";
  EXPECT_THAT(PatientPage(l, Now())->content, ::testing::EndsWith("Tj\n\nET"));

  // A logo without pixels is no logo.
  pngdecode::Image empty = fixtures::LogoPicture();
  empty.rgb.clear();
  l.logo = *PrepareLogo(empty);
  EXPECT_EQ(l.logo, nullptr);
  EXPECT_TRUE(PatientPage(l, Now())->objects.empty());
  EXPECT_THAT(PatientPage(l, Now())->content, HasSubstr("250 94 Tm (Linden-Apotheke) Tj"));

  l.order_number = "Ä-1";
  auto bad = Patient(Now(), l);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(errs::As<code128::UnsupportedCharacterError>(bad.error()), nullptr);
}

TEST(PatientsTest, SharesTheFirstLogoOnEveryPage) {
  std::vector<PatientLabel> labels(3, fixtures::SamplePatient());
  labels[0].logo = fixtures::Logo();
  pngdecode::Image other = fixtures::LogoPicture();
  other.width = 300;
  other.rgb.resize(300 * 100 * 3);
  other.alpha.resize(300 * 100);
  labels[2].logo = *PrepareLogo(other);
  labels[1].customer_name = "Zweiter Patient";
  auto pdf = Patients(labels, Now());
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(fx::QpdfCheck(*pdf).status, 0);
  EXPECT_EQ(fx::PdfInfo(*pdf, "Pages"), "3");
  std::size_t draws = 0;
  for (std::size_t at = 0;
       (at = pdf->find("q 138.00 0 0 23.00 240.00 83.00 cm /Im0 Do Q", at)) != std::string::npos;
       ++at) {
    ++draws;
  }
  EXPECT_EQ(draws, 3u);
  EXPECT_THAT(*pdf, Not(HasSubstr("/Width 300")));
  EXPECT_THAT(fx::PdfText(*pdf), HasSubstr("Zweiter Patient"));

  auto none = Patients({}, Now());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "label: no patient labels");
  labels[1].order_number = "tab\t";
  EXPECT_FALSE(Patients(labels, Now()).has_value());
}

TEST(BatchProductionTest, PrintsTheBatchLabel) {
  const BatchLabel b = fixtures::SampleBatch();
  auto pdf = BatchProduction(b);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  EXPECT_EQ(fx::QpdfCheck(*pdf).status, 0);
  EXPECT_EQ(fx::PdfInfo(*pdf, "Page size"), "420 x 150 pts");
  const std::string text = Squash(fx::PdfText(*pdf));
  for (const char* want :
       {"Defektur (Vorratsherstellung)", "5,00 g Cannabisextrakt", "Cannabisextrakt Delta-9 25/1",
        "Wirkstoff: Cannabisextrakt THC 25% / CBD 1%", "Herstellungsdatum: 13.01.2026",
        "Verwendbar bis: 13.07.2026", "Ch.-B. (Defektur-Nr.): L2401-D03",
        "Dosierung gemäß ärztlicher Anweisung.", "Peroral einnehmen. Verschreibungspflichtig.",
        "aufbewahren."}) {
    EXPECT_THAT(text, HasSubstr(want));
  }
  EXPECT_THAT(*pdf, HasSubstr("stream\nBT\n" + page::LabelSampleWatermarkOperation() + "\n"));
  EXPECT_EQ(fx::ScanSymbols(*pdf), "QR-Code:KALVENTO:DEFEKTUR:L2401-D03\n");
}

TEST(BatchProductionTest, FollowsKindNumberAndDates) {
  BatchLabel b = fixtures::SampleBatch();
  b.kind = domain::inventory::Kind::kFlower;
  b.sample = false;
  b.number = "";
  b.thc = "";
  b.usable_until = {};
  auto pdf = BatchProduction(b);
  ASSERT_TRUE(pdf.has_value());
  const std::string text = Squash(fx::PdfText(*pdf));
  EXPECT_THAT(text, HasSubstr("Verdampfen und inhalieren. Verschreibungspflichtig."));
  EXPECT_THAT(text, HasSubstr("Wirkstoff: Cannabis flos THC ?% / CBD 1%"));
  EXPECT_THAT(text, HasSubstr("5,00 g Cannabisblüten"));
  // The dash of an absent value is escaped to a hyphen like every text.
  EXPECT_THAT(text, HasSubstr("Ch.-B. (Defektur-Nr.): -"));
  EXPECT_THAT(text, HasSubstr("Verwendbar bis: -"));
  EXPECT_THAT(*pdf, Not(HasSubstr("MUSTER")));
  EXPECT_THAT(*pdf, Not(HasSubstr("re f")));

  // A 21-module code spans x 370 to 412 and y 6 to 48.
  b.number = "D1";
  pdf = BatchProduction(b);
  ASSERT_TRUE(pdf.has_value());
  EXPECT_EQ(qr::Encode(qr::BatchProductionPayload("D1"))->size, 21);
  EXPECT_THAT(*pdf, HasSubstr("\nET 0 0 0 rg\n370 46 2 2 re f\n"));
  EXPECT_THAT(*pdf, HasSubstr("\n410 46 2 2 re f\n"));
  EXPECT_THAT(*pdf, HasSubstr("\n370 6 2 2 re f\n"));
  EXPECT_THAT(*pdf, HasSubstr(" re f\nBT\nET\nendstream"));

  // The code holds the number exactly as printed: an upper-case run number
  // scans back unchanged, and one with lower-case letters (which the code's
  // character set would turn upper-case) is no run number and is refused.
  b.number = "ABC-D07";
  pdf = BatchProduction(b);
  ASSERT_TRUE(pdf.has_value());
  EXPECT_THAT(Squash(fx::PdfText(*pdf)), HasSubstr("Ch.-B. (Defektur-Nr.): ABC-D07"));
  EXPECT_EQ(fx::ScanSymbols(*pdf), "QR-Code:KALVENTO:DEFEKTUR:ABC-D07\n");
  b.number = "abc-d07";
  auto lower = BatchProduction(b);
  ASSERT_FALSE(lower.has_value());
  EXPECT_TRUE(errs::Is(lower.error(), qr::kErrCharacter)) << lower.error().Message();

  b.number = "L_1";
  auto bad = BatchProduction(b);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(errs::Is(bad.error(), qr::kErrCharacter));
  // A number longer than the code holds is printed without a code, in full.
  b.number = std::string(44, '1');
  pdf = BatchProduction(b);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  EXPECT_THAT(Squash(fx::PdfText(*pdf)), HasSubstr(std::string(44, '1')));
  EXPECT_EQ(fx::ScanSymbols(*pdf), "");
}

TEST(SharedTest, LogoLine) {
  EXPECT_EQ((Pharmacy{"Name", "Amtlich", "", "", "", "Logo"}).LogoLine(), "Logo");
  EXPECT_EQ((Pharmacy{"Name", "Amtlich", "", "", "", ""}).LogoLine(), "Amtlich");
  EXPECT_EQ((Pharmacy{" Sehr lange Apothekenbezeichnung (X)", "", "", "", "", ""}).LogoLine(),
            "Sehr lange Apothek");
  EXPECT_EQ(Truncate("äöüß", 2), "äö");
}

}  // namespace
}  // namespace kalvento::documents::label
