#include "internal/documents/testprint/testprint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"

namespace kalvento::documents::testprint {

namespace doctype = domain::doctype;
namespace {

using ::testing::HasSubstr;
namespace pfx = pdfwriter::fixtures;

clock::Instant Now() { return clock::ParseRFC3339("2026-01-13T09:30:00Z").value(); }

TEST(ForTypeTest, EveryCanonicalTypeGivesASoundPage) {
  struct Case {
    doctype::Type type;
    std::string page_size;  // pdfinfo's "Page size" begins so
    std::string text;       // a line the page shows
  };
  const Case cases[] = {
      {doctype::kLabel, "", "[TEST] Druckprobe"},
      {doctype::kProtocol, "595 x 842", "[TEST] Erika Rerizazo"},
      {doctype::kPrescription, "419.528 x 595.276", "[TEST] Rezept"},
      {doctype::kInvoice, "595 x 842", "[TEST] Rechnung"},
      {doctype::kOrderConfirmation, "595 x 842", "[TEST] Bestellbestätigung"},
      // German words keep their umlauts on the page.
      {doctype::kInvoice, "595 x 842", "Nur Drucker- und Formatprüfung"},
      {doctype::kShippingLabel, "283.465 x 425.197", "KEIN VERSANDLABEL - KEIN PORTO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type.String()));
    auto pdf = ForType(c.type, Now(), clock::UTC());
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    EXPECT_EQ(pfx::QpdfCheck(*pdf).status, 0);
    if (!c.page_size.empty()) {
      EXPECT_THAT(pfx::PdfInfo(*pdf, "Page size"), HasSubstr(c.page_size));
    }
    EXPECT_THAT(pfx::PdfText(*pdf), HasSubstr(c.text));
  }
}

TEST(ForTypeTest, CheckPageLinesStandFromTheTop) {
  auto a5 = ForType(doctype::kPrescription, Now(), clock::UTC());
  ASSERT_TRUE(a5.has_value());
  EXPECT_THAT(*a5, HasSubstr("/F1 15 Tf 1 0 0 1 22 555.2755905511812 Tm ([TEST] Rezept) Tj"));
  EXPECT_THAT(*a5, HasSubstr("1 w 0 0 0 RG 12 12 395.5275590551181 571.2755905511812 re S"));
  auto shipping = ForType(doctype::kShippingLabel, Now(), clock::UTC());
  ASSERT_TRUE(shipping.has_value());
  // Seven lines, the last 6 * 22 below the first.
  EXPECT_THAT(*shipping,
              HasSubstr("1 0 0 1 22 253.1968503937008 Tm (Nicht auf ein Paket kleben) Tj"));
}

TEST(ForTypeTest, SampleProtocolIsDatedInTheZone) {
  const auto berlin = clock::LoadZone("Europe/Berlin").value();
  const clock::Instant late = clock::ParseRFC3339("2026-01-13T23:30:00Z").value();
  auto utc = ForType(doctype::kProtocol, late, clock::UTC());
  auto local = ForType(doctype::kProtocol, late, berlin);
  ASSERT_TRUE(utc.has_value());
  ASSERT_TRUE(local.has_value());
  EXPECT_THAT(*utc, HasSubstr("erstellt am 13.01.2026"));
  EXPECT_THAT(*local, HasSubstr("erstellt am 14.01.2026"));
  EXPECT_THAT(*utc, HasSubstr("HA-01"));
  EXPECT_THAT(*utc, HasSubstr("[TEST] Kalvento - nicht zur Freigabe"));
}

TEST(ForTypeTest, AMissingZoneIsAProgrammingError) {
  EXPECT_THROW(errs::Discard(ForType(doctype::kProtocol, Now(), nullptr)), errs::Panic);
}

TEST(ForTypeTest, SampleLabelCarriesTheTestData) {
  auto pdf = ForType(doctype::kLabel, Now(), clock::UTC());
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  const std::string text = pfx::PdfText(*pdf);
  EXPECT_THAT(text, HasSubstr("5,00 g"));
  EXPECT_THAT(text, HasSubstr("[TEST] Kalvento"));
  EXPECT_THAT(text, HasSubstr("[TEST] Musterblüte 25/1"));
  EXPECT_THAT(text, HasSubstr("Nur Druckerprüfung"));
  EXPECT_EQ(pfx::ScanSymbols(*pdf), "CODE-128:[TEST]-DRUCK\n");
}

TEST(ForTypeTest, OtherTypesAreRefused) {
  struct Case {
    doctype::Type type;
    std::string message;
  };
  const Case cases[] = {
      {doctype::kBarcode, R"(testprint: unsupported type "barcode")"},
      {doctype::kQR, R"(testprint: unsupported type "qr")"},
      {doctype::kProductTypeDocument, R"(testprint: unsupported type "product-type-document")"},
      {doctype::Type(6), R"(testprint: unsupported type "")"},
  };
  for (const Case& c : cases) {
    auto pdf = ForType(c.type, Now(), clock::UTC());
    ASSERT_FALSE(pdf.has_value());
    EXPECT_EQ(pdf.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace kalvento::documents::testprint
