#include "internal/documents/printdocuments/product_type_documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/printdocuments/printdocuments_test_support.h"

namespace kalvento::documents::printdocuments {
namespace product_type_documents_test {

using ::testing::HasSubstr;
using ::testing::Not;
namespace pd = domain::products;
namespace pfx = documents::pdfwriter::fixtures;
namespace fx = domain::products::fixtures;

constexpr std::string_view kSettings = R"({"pharmacy":{"name":"Linden-Apotheke",
  "street":"Hauptstraße 1","zip":"10115","city":"Berlin"},
  "protokollVorlagen":{"pruef":{"stabilitaet":"Stabil nach Hauswortlaut"},
  "pruefExtrakt":{"stabilitaet":"Extrakt stabil nach Hauswortlaut"}}})";

// The letterhead and wording on PostgreSQL; the product types are built by
// the product-type rules and released with the fixtures' signer.
class ProductTypeDocumentsTest : public fixtures::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PutSettings(kSettings);
  }

  std::shared_ptr<ProductTypeDocuments> Source(TemplatesFunc templates = nullptr,
                                               logx::Logger log = logx::Default()) {
    return ProductTypeDocumentsOf(Letterhead(), templates ? std::move(templates) : Wording(),
                                  fx::InternalOnly(), fx::Berlin(), std::move(log));
  }

  static pd::ProductType Open(pd::CreateInput in = fx::SampleInput()) {
    return pd::NewProductType(in, fx::At("2025-03-07T09:15:00Z"), fx::Berlin(), 1, nullptr).value();
  }
  static pd::ProductType Released(const pd::ProductType& pt) {
    return pd::Release(fx::Nord(), "Apothekerin A", fx::ReleaseSigner().get(),
                       fx::At("2025-03-07T23:30:00Z"), pt)
        .value();
  }
  static pd::CreateInput ExtractInput() {
    pd::CreateInput in = fx::SampleInput("Extrakt Nord 25");
    in.profile.kind = domain::batchproduction::Kind::kExtract;
    in.profile.application_route = domain::batchproduction::Route::kInhalation;
    in.content.plausibility.application_route = "peroral";
    return in;
  }
};

TEST_F(ProductTypeDocumentsTest, NamesWithAndWithoutTheTypesNumbers) {
  pd::ProductType numbered = Open();
  pd::ProductType plain = numbered;
  plain.doc_nr_plausibility.clear();
  plain.doc_nr_manufacture.clear();
  plain.doc_nr_inspection.clear();
  struct Case {
    pd::DocumentKind kind;
    std::string base;
  } cases[] = {
      {pd::DocumentKind::kPlausibility, "plausibilitaetspruefung"},
      {pd::DocumentKind::kManufacture, "herstellungsanweisung"},
      {pd::DocumentKind::kInspection, "pruefanweisung"},
  };
  auto source = Source();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto doc = source->Render(ctx_, fx::Nord(), plain, c.kind);
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(doc->name, c.base);
    EXPECT_EQ(pfx::QpdfCheck(doc->bytes).status, 0);
    auto with = source->Render(ctx_, fx::Nord(), numbered, c.kind);
    ASSERT_TRUE(with);
    ASSERT_FALSE(numbered.DocumentNumberOf(c.kind).empty());
    EXPECT_EQ(with->name, c.base + "-" + numbered.DocumentNumberOf(c.kind));
  }
  EXPECT_EQ(source->Render(ctx_, fx::Nord(), plain, pd::DocumentKind::kUnknown).error(),
            pd::kErrUnknownOneTimeDocument);
}

TEST_F(ProductTypeDocumentsTest, AReleasedTypeMustVerifyAnOpenOneNeedNot) {
  auto source = Source();
  const pd::ProductType released = Released(Open());
  auto good = source->Render(ctx_, fx::Nord(), released, pd::DocumentKind::kPlausibility);
  ASSERT_TRUE(good) << good.error().Message();
  // The release date is the signature's day in the pharmacy's zone.
  EXPECT_THAT(pfx::PdfText(good->bytes), HasSubstr("08.03.2025"));

  pd::ProductType tampered = released;
  tampered.content.plausibility.final_assessment = "nachträglich geändert";
  for (const pd::DocumentKind kind : pd::kDocumentKinds) {
    auto refused = source->Render(ctx_, fx::Nord(), tampered, kind);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), pd::kErrReleaseUnverifiable);
    EXPECT_EQ(refused.error().Message(), "httpapi: the claimed release does not verify");
  }
  pd::ProductType open_broken = tampered;
  open_broken.status = pd::Status::kOpen;
  for (const pd::DocumentKind kind : pd::kDocumentKinds) {
    EXPECT_TRUE(source->Render(ctx_, fx::Nord(), open_broken, kind));
  }
}

TEST_F(ProductTypeDocumentsTest, ExtractTypesTakeTheExtractLayoutAndWording) {
  auto source = Source();
  const pd::ProductType extract = Open(ExtractInput());
  auto manufacture = source->Render(ctx_, fx::Nord(), extract, pd::DocumentKind::kManufacture);
  ASSERT_TRUE(manufacture);
  EXPECT_EQ(pfx::QpdfCheck(manufacture->bytes).status, 0);
  const std::string instruction = pfx::PdfText(manufacture->bytes);
  EXPECT_THAT(instruction, HasSubstr("Herstellungsanweisung für Extrakte"));
  EXPECT_THAT(instruction, HasSubstr("Extrakt Nord 25"));
  // The plausibility check's route wins over the profile's.
  EXPECT_THAT(instruction, HasSubstr("peroral"));
  pd::CreateInput inhaled = ExtractInput();
  inhaled.content.plausibility.application_route.clear();
  auto by_profile = source->Render(ctx_, fx::Nord(), Open(inhaled), pd::DocumentKind::kManufacture);
  ASSERT_TRUE(by_profile);
  EXPECT_THAT(pfx::PdfText(by_profile->bytes), Not(HasSubstr("peroral")));

  auto plausibility = source->Render(ctx_, fx::Nord(), extract, pd::DocumentKind::kPlausibility);
  ASSERT_TRUE(plausibility);
  const std::string check = pfx::PdfText(plausibility->bytes);
  EXPECT_THAT(check, HasSubstr("Extrakt stabil nach Hauswortlaut"));
  EXPECT_THAT(check, Not(HasSubstr("Herstellungsanweisung für Extrakte")));

  auto flower = source->Render(ctx_, fx::Nord(), Open(), pd::DocumentKind::kPlausibility);
  ASSERT_TRUE(flower);
  EXPECT_THAT(pfx::PdfText(flower->bytes), HasSubstr("Stabil nach Hauswortlaut"));
}

TEST_F(ProductTypeDocumentsTest, PharmacistIsTheResponsibleOrTheLetterheadName) {
  auto source = Source();
  pd::CreateInput in = fx::SampleInput();
  in.responsible = "";
  auto unnamed = source->Render(ctx_, fx::Nord(), Open(in), pd::DocumentKind::kManufacture);
  ASSERT_TRUE(unnamed);
  EXPECT_THAT(pfx::PdfText(unnamed->bytes), HasSubstr("Linden-Apotheke"));
  auto named = source->Render(ctx_, fx::Nord(), Open(), pd::DocumentKind::kManufacture);
  ASSERT_TRUE(named);
  EXPECT_THAT(pfx::PdfText(named->bytes), HasSubstr("Dr. Weber"));
}

TEST_F(ProductTypeDocumentsTest, NoLetterheadNameNoDocument) {
  PutSettings(R"({"pharmacy":{"street":"Hauptstraße 1"}})");
  auto refused = Source()->Render(ctx_, fx::Nord(), Open(), pd::DocumentKind::kInspection);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), pd::kErrNoLetterhead);
}

TEST_F(ProductTypeDocumentsTest, UnreadableWordingIsLoggedOnceAndReplaced) {
  auto capture = std::make_shared<logx::CaptureHandler>();
  auto source = Source(fixtures::UnreadableWording(), logx::Logger(capture));
  auto doc = source->Render(ctx_, fx::Nord(), Open(), pd::DocumentKind::kPlausibility);
  ASSERT_TRUE(doc);
  EXPECT_THAT(pfx::PdfText(doc->bytes), Not(HasSubstr("Stabil nach Hauswortlaut")));
  fixtures::ExpectOneWordingError(*capture, "the pharmacy's § 7/§ 8 wording could not be read");
}

TEST(ProductTypeDocumentsOfTest, NeedsLetterheadAndZone) {
  auto capture = std::make_shared<logx::CaptureHandler>();
  const LetterheadFunc letterhead = [](const ctx::Context&, const tenant::ID&) {
    return errs::Result<repository::settings::Letterhead>(repository::settings::Letterhead{});
  };
  EXPECT_EQ(ProductTypeDocumentsOf(letterhead, nullptr, {}, nullptr, logx::Logger(capture)),
            nullptr);
  EXPECT_EQ(ProductTypeDocumentsOf(nullptr, nullptr, {}, fx::Berlin(), logx::Logger(capture)),
            nullptr);
  EXPECT_EQ(capture->Lines().size(), 2u);
  EXPECT_NE(ProductTypeDocumentsOf(letterhead, nullptr, {}, fx::Berlin()), nullptr);
}

TEST(ProductTypeDateOfTest, DayInTheZoneAndEmptyForZero) {
  EXPECT_EQ(ProductTypeDateOf(fx::At("2025-03-31T22:30:00Z"), fx::Berlin()), "01.04.2025");
  EXPECT_EQ(ProductTypeDateOf(clock::kZeroInstant, fx::Berlin()), "");
}

}  // namespace product_type_documents_test
}  // namespace kalvento::documents::printdocuments
