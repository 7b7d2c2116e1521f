#include "internal/documents/printdocuments/specimen_documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/printdocuments/printdocuments_test_support.h"
#include "internal/domain/printing/error.h"

namespace kalvento::documents::printdocuments {
namespace specimen_documents_test {

using ::testing::HasSubstr;
namespace pfx = documents::pdfwriter::fixtures;
namespace fx = domain::products::fixtures;
using documents::renderers::TemplatesFunc;

std::string CodeOf(const errs::Error& err) {
  auto refusal = domain::printing::AsError(err);
  return refusal ? std::string(refusal->code.String()) : err.Message();
}

class SpecimenDocumentsTest : public fixtures::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PutSettings(R"({"pharmacy":{"name":"Linden-Apotheke","street":"Hauptstraße 1",
      "zip":"10115","city":"Berlin"}})");
  }

  std::shared_ptr<SpecimenDocuments> Source(TemplatesFunc templates,
                                            logx::Logger log = logx::Default()) {
    return SpecimensOf(
        Letterhead(), std::move(templates), [] { return fx::At("2025-03-31T22:30:00Z"); },
        fx::Berlin(), std::move(log));
  }
};

TEST_F(SpecimenDocumentsTest, KeysAreMatchedExactly) {
  auto source = Source(Wording());
  auto doc = source->Specimen(ctx_, fx::Nord(), "compounding-protocol-flower");
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->name, "muster-abfuellprotokoll");
  EXPECT_EQ(doc->format, "application/pdf");
  EXPECT_EQ(pfx::QpdfCheck(doc->bytes).status, 0);
  const std::string text = pfx::PdfText(doc->bytes);
  EXPECT_THAT(text, HasSubstr("Linden-Apotheke"));

  auto extract = source->Specimen(ctx_, fx::Nord(), "batch-test-document-extract");
  ASSERT_TRUE(extract);
  EXPECT_EQ(extract->name, "muster-extrakt-pruefdokument");

  for (const char* key : {"Compounding-Protocol-Flower", "muster-abfuellprotokoll", ""}) {
    SCOPED_TRACE(key);
    auto refused = source->Specimen(ctx_, fx::Nord(), key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(CodeOf(refused.error()), "document.unsupported_type");
  }
}

TEST_F(SpecimenDocumentsTest, ALetterheadWithoutNameStillGetsSpecimens) {
  PutSettings(R"({"pharmacy":{"street":"Hauptstraße 1"}})");
  EXPECT_TRUE(Source(Wording())->Specimen(ctx_, fx::Nord(), "batch-protocol-flower"));
}

TEST_F(SpecimenDocumentsTest, UnreadableWordingIsLoggedOncePerSpecimen) {
  auto capture = std::make_shared<logx::CaptureHandler>();
  auto source = Source(fixtures::UnreadableWording(), logx::Logger(capture));
  ASSERT_TRUE(source->Specimen(ctx_, fx::Nord(), "compounding-protocol-extract"));
  fixtures::ExpectOneWordingError(*capture, "could not be read for a specimen");
}

TEST_F(SpecimenDocumentsTest, BuiltOnlyWithLetterheadClockAndZone) {
  auto capture = std::make_shared<logx::CaptureHandler>();
  const logx::Logger log(capture);
  const clock::NowFunc now = [] { return fx::At("2025-03-31T22:30:00Z"); };
  EXPECT_EQ(SpecimensOf(nullptr, Wording(), now, fx::Berlin(), log), nullptr);
  EXPECT_EQ(SpecimensOf(Letterhead(), Wording(), nullptr, fx::Berlin(), log), nullptr);
  EXPECT_TRUE(capture->Lines().empty());
  EXPECT_EQ(SpecimensOf(Letterhead(), Wording(), now, nullptr, log), nullptr);
  ASSERT_EQ(capture->Lines().size(), 1u);
  EXPECT_THAT(capture->Lines()[0], HasSubstr("level=ERROR"));
  capture->Clear();

  auto plain = SpecimensOf(Letterhead(), nullptr, now, fx::Berlin(), log);
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(capture->Lines().size(), 1u);
  EXPECT_THAT(capture->Lines()[0],
              HasSubstr("the specimen documents were built without the pharmacy's protocol "
                        "wording"));
  EXPECT_TRUE(plain->Specimen(ctx_, fx::Nord(), "batch-plausibility-flower"));
  EXPECT_EQ(capture->Lines().size(), 1u);
}

}  // namespace specimen_documents_test
}  // namespace kalvento::documents::printdocuments
