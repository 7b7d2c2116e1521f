// The documents of stored Defektur runs, one of each kind, read back as a
// person reads them: every value they state is one the run recorded, or
// the pharmacy wording's proposal marked as such; counts are whole numbers;
// the title is that of a Defektur; the release is named by the kind that
// was used; and no heading or value is drawn across a rule. The extract's
// filling protocol is left as a picture in the build's screenshots folder
// (doc-batch-extract-de.png).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "internal/documents/documentstest/layout.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/protocol/protocol_test_support.h"
#include "internal/documents/renderers/batchdocuments.h"
#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"
#include "internal/platform/encoding/base64.h"

namespace kalvento::documents::documentstest {
namespace {

namespace bp = domain::batchproduction;
namespace bfx = bp::fixtures;
namespace pfx = pdfwriter::fixtures;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr double kA4Margin = 20;
constexpr double kLabelMargin = 6;

// The text of every page, as pdftotext lays it out.
std::string TextOf(std::string_view pdf) {
  pfx::TempDir dir;
  return pfx::Shell("pdftotext -layout '" + dir.Write("doc.pdf", pdf) + "' -").out;
}

// The run released by a drawn signature, with its package weights.
bp::Batch DrawnRelease(bp::Batch run) {
  EXPECT_TRUE(
      run.RecordWeighing(std::vector<bp::Milligrams>(run.package_count, 5'004), run.created_at));
  const encoding::Base64 base64(encoding::Base64::Alphabet::kStandard,
                                encoding::Base64::Padding::kPadded);
  auto drawing =
      domain::signatures::ParseDrawing(base64.Encode(protocol::fixtures::StrokePNG(120, 30)));
  EXPECT_TRUE(drawing) << drawing.error().Message();
  bp::Releaser releaser(std::make_unique<bfx::TestClock>(run.produced_at + std::chrono::hours(1)),
                        std::make_shared<bfx::TestSigner>(), nullptr);
  auto released = releaser.Release(bfx::Nord(), &run,
                                   bp::ReleaseRequest{.pharmacist = "Apothekerin Anna Rot",
                                                      .account = bfx::PharmacistAccount(),
                                                      .drawing = *drawing});
  EXPECT_TRUE(released) << released.error().Message();
  return run;
}

bp::Batch FlowerRun() {
  bp::Batch run = bfx::OpenRun("K1", 1);
  run.package_count = 3;
  run.total_weight = run.fill_weight * 3;
  run.operator_name = "Paula PTA";
  return DrawnRelease(run);
}

bp::Batch ExtractRun() {
  bp::Batch run = bfx::OpenRun("EX10", 1);
  run.product.name = "Demo Extrakt 10 % [TEST] Vollspektrum";
  run.product.kind = bp::Kind::kExtract;
  run.product.thc = "10";
  run.product.cbd = "0,5";
  run.application_route = bp::Route::kInhalation;
  run.package_count = 3;
  run.total_weight = run.fill_weight * 3;
  run.operator_name = "Paula PTA";
  return DrawnRelease(run);
}

std::unique_ptr<renderers::BatchDocuments> Source() {
  return std::make_unique<renderers::BatchDocuments>(
      [](const ctx::Context&, const tenant::ID&) -> errs::Result<repository::settings::Letterhead> {
        return repository::settings::Letterhead{
            .name = "Linden-Apotheke", .street = "Hauptstraße 1", .zip = "10115", .city = "Berlin"};
      },
      [](const ctx::Context&,
         const tenant::ID&) -> errs::Result<config::protocoltemplates::Templates> {
        return config::protocoltemplates::Defaults();
      },
      [](const tenant::ID& t, const bp::Batch& b) {
        return bp::VerifyRelease(t, bfx::TestVerifiers(), b);
      },
      [] { return bfx::At("2025-03-08T10:00:00Z"); }, bfx::Berlin());
}

std::string Document(const bp::Batch& run, const std::string& name) {
  auto doc = Source()->Document(ctx::Background(), bfx::Nord(), run, name);
  EXPECT_TRUE(doc) << doc.error().Message();
  return doc ? doc->bytes : std::string();
}

// What every filed document of a run must hold to.
void ExpectTruthful(const std::string& pdf, std::string_view what) {
  SCOPED_TRACE(what);
  const std::string text = TextOf(pdf);
  EXPECT_THAT(text, Not(HasSubstr("für Rezepturarzneimittel"))) << text;
  EXPECT_THAT(text, Not(HasSubstr("§ 7 Abs. 1"))) << text;
  // Drawn, so never "interne Freigabe".
  EXPECT_THAT(text, Not(HasSubstr("interne Freigabe"))) << text;
  // Counts are whole: "3,00 Stück", "3,00 Packungen" would state a fraction.
  EXPECT_FALSE(std::regex_search(text, std::regex(R"(\d+,\d+ (Stück|Packungen))"))) << text;
  EXPECT_THAT(LayoutFaults(pdf, kA4Margin), IsEmpty());
}

TEST(BatchRecordsTest, AFlowerRunStatesWhatItRecorded) {
  const bp::Batch run = FlowerRun();
  const std::string protocol = Document(run, "protocol");
  ExpectTruthful(protocol, "filling protocol");
  const std::string text = TextOf(protocol);
  EXPECT_THAT(text, HasSubstr("Abfüllprotokoll für Defekturarzneimittel"));
  EXPECT_THAT(text, HasSubstr("gezeichnete Unterschrift"));
  // No balance was chosen: the wording's balance is a proposal, and the
  // packaging is never recorded by a run.
  EXPECT_THAT(text, HasSubstr("Sartorius : 1 (laut Vorlage)"));
  EXPECT_THAT(text, HasSubstr("(Block-)Bodenbeutel (laut Vorlage) · 3 Stück"));
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Anzahl Packungen:\s+3\n)"))) << text;
  EXPECT_THAT(text, HasSubstr("5,00"));

  bp::Batch weighed_on = run;
  weighed_on.scale = "Mettler XS205";
  const std::string chosen = TextOf(Document(weighed_on, "protocol"));
  EXPECT_THAT(chosen, HasSubstr("Mettler XS205 : 1\n"));
  EXPECT_THAT(chosen, Not(HasSubstr("Sartorius")));

  const std::string test = Document(run, "inspection");
  ExpectTruthful(test, "test protocol");
  EXPECT_THAT(TextOf(test), HasSubstr("3 Packungen"));
}

TEST(BatchRecordsTest, AnExtractRunIsADefekturAndStatesWhatItRecorded) {
  const bp::Batch run = ExtractRun();
  const std::string protocol = Document(run, "protocol");
  ExpectTruthful(protocol, "filling protocol");
  const std::string text = TextOf(protocol);
  EXPECT_THAT(text, HasSubstr("Abfüllprotokoll für Defekturarzneimittel"));
  EXPECT_THAT(text, HasSubstr("§ 8 Abs. 2 ApBetrO"));
  EXPECT_THAT(text, HasSubstr("Demo Extrakt 10 % [TEST] Vollspektrum"));
  EXPECT_THAT(text, HasSubstr("gezeichnete Unterschrift"));
  // The cartridge check is the built-in text of the route, marked so.
  const std::size_t controls = text.find("Inprozesskontrolle(n) (laut Vorlage):");
  ASSERT_NE(controls, std::string::npos) << text;
  EXPECT_GT(text.find("VapePen"), controls);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Anzahl:\s+3\b)"))) << text;
  // The package weights as they were recorded.
  EXPECT_THAT(text, HasSubstr("5,00 · 5,00 · 5,00")) << text;
  ExpectTruthful(Document(run, "inspection"), "test document");

  const std::string out = std::string(KV_SCREENSHOTS) + "/doc-batch-extract-de";
  pfx::TempDir dir;
  pfx::Shell("mkdir -p '" + std::string(KV_SCREENSHOTS) + "'");
  EXPECT_EQ(pfx::Shell("pdftoppm -r 150 -png -singlefile '" + dir.Write("extract.pdf", protocol) +
                       "' '" + out + "'")
                .status,
            0);
  std::cout << "screenshot: " << out << ".png\n";
}

// The longest values the create accepts: a name of 200 characters and a
// charge of 39, whose run numbers just fit the label's code. Every document
// fits or cuts them; none fails, and the label shows the number whole with
// its code.
TEST(BatchRecordsTest, TheLongestAcceptedValuesFitEveryDocument) {
  for (const bp::Kind kind : {bp::Kind::kFlower, bp::Kind::kExtract}) {
    SCOPED_TRACE(bp::String(kind));
    bp::Batch run = bfx::OpenRun(std::string(bp::kMaxChargeLen, 'L'), 1);

    run.product.kind = kind;
    run.product.name.clear();
    for (std::size_t i = 0; run.product.name.size() < bp::kMaxProductNameLen; ++i) {
      run.product.name += static_cast<char>('a' + i % 26);
      if (i % 9 == 8) run.product.name += ' ';
    }
    run.product.name.resize(bp::kMaxProductNameLen);
    const std::string label = Document(run, "label");
    ASSERT_FALSE(label.empty());
    EXPECT_THAT(LayoutFaults(label, kLabelMargin), IsEmpty());
    EXPECT_THAT(std::regex_replace(TextOf(label), std::regex(R"(\s+)"), ""),
                HasSubstr(run.nr.String()));
    EXPECT_EQ(pfx::ScanSymbols(label), "QR-Code:KALVENTO:DEFEKTUR:" + run.nr.String() + "\n");
    for (const std::string name : {"protocol", "inspection"}) {
      SCOPED_TRACE(name);
      EXPECT_THAT(LayoutFaults(Document(run, name), kA4Margin), IsEmpty());
    }
  }
}

}  // namespace
}  // namespace kalvento::documents::documentstest
