#include "app/printdocuments/specimen_documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/pdfwriter/test_support.h"
#include "internal/domain/printing/error.h"
#include "internal/domain/products/test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/integration/stack_test_support.h"

namespace kalvento::app::printdocuments {
namespace specimen_documents_test {

using ::testing::HasSubstr;
namespace pfx = documents::pdfwriter::fixtures;
namespace fx = domain::products::fixtures;
using documents::renderers::LetterheadFunc;
using documents::renderers::TemplatesFunc;

std::string CodeOf(const errs::Error& err) {
  auto refusal = domain::printing::AsError(err);
  return refusal ? std::string(refusal->code.String()) : err.Message();
}

class SpecimenDocumentsTest : public store::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    settings_ = std::make_shared<repository::settings::Repository>(st_);
    PutSettings(R"({"pharmacy":{"name":"Linden-Apotheke","street":"Hauptstraße 1",
      "zip":"10115","city":"Berlin"}})");
  }

  void PutSettings(std::string_view json) {
    PutRaw(fx::Nord(), store::ParseCollection("settings").value(), "settings", json);
  }

  LetterheadFunc Letterhead() {
    return
        [s = settings_](const ctx::Context& c, const tenant::ID& t) { return s->Letterhead(c, t); };
  }
  TemplatesFunc Wording() {
    return [s = settings_](const ctx::Context& c, const tenant::ID& t) {
      return s->ProtocolTemplates(c, t);
    };
  }

  std::shared_ptr<SpecimenDocuments> Source(TemplatesFunc templates,
                                            logx::Logger log = logx::Default()) {
    return SpecimensOf(
        Letterhead(), std::move(templates), [] { return fx::At("2025-03-31T22:30:00Z"); },
        fx::Berlin(), std::move(log));
  }

  std::shared_ptr<repository::settings::Repository> settings_;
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
  auto source = Source(
      [](const ctx::Context&,
         const tenant::ID&) -> errs::Result<config::protocoltemplates::Templates> {
        return errs::Fail(errs::New("settings: unreadable"));
      },
      logx::Logger(capture));
  ASSERT_TRUE(source->Specimen(ctx_, fx::Nord(), "compounding-protocol-extract"));
  const std::vector<std::string> lines = capture->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("level=ERROR"));
  EXPECT_THAT(lines[0], HasSubstr("could not be read for a specimen"));
  EXPECT_THAT(lines[0], HasSubstr("tenant=nord"));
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
}  // namespace kalvento::app::printdocuments
