/*
 * Checks the filling protocol from end to end: weighing records and settings go into a store, a
 * source is built over them, and the resulting PDF is searched for text and drawing operators. The
 * fixture's Append and PutSettings prepare the data, while Source and Pdf build and render.
 * Because each call reads and renders again, a test can change the settings between two calls and
 * see the effect on the same record. Functions that fail on purpose stand in for the settings
 * where fallback and logging are tested.
 */
#include "internal/documents/renderers/filedprotocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/protocol/protocol_test_support.h"
#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/printing/error.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/weighing/weighing_test_support.h"

namespace kalvento::documents::renderers::filedprotocol_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace wg = domain::weighing;
namespace wfx = repository::weighing::fixtures;
namespace pfx = documents::protocol::fixtures;
using wfx::At;
using wfx::Nord;

// SetUp stores these settings for each fixture test. They name no responsible pharmacist and leave
// out the Boveda switch, so both take their defaults until a test puts other settings.
constexpr std::string_view kSettings = R"({"pharmacy":{"name":"Linden-Apotheke",
  "street":"Hauptstraße 1","zip":"10115","city":"Berlin"},
  "cannabis":{"haNumber":"HA-7","defaultPackmittel":"Dose"}})";

// Adds a settings repository to the weighing store fixture, so that records and settings of the
// tenant Nord are read from one store.
class FiledProtocolTest : public wfx::WeighingStoreTest {
 protected:
  void SetUp() override {
    WeighingStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, not from this
    // one. Without this check the code below could use a store that was never opened.
    if (IsSkipped() || HasFatalFailure()) return;
    settings_ = std::make_shared<repository::settings::Repository>(*st_);
    PutSettings(kSettings);
  }

  // The JSON replaces the stored document as a whole and is not merged into it. Refusals depends
  // on this: it puts a pharmacy without a name and expects the earlier name to be gone.
  void PutSettings(std::string_view json) {
    PutRaw(Nord(), store::ParseCollection("settings").value(), "settings", json);
  }

  // Pass replace as true for a further revision of an order that already has a record. The
  // assertion ends only this helper, so the calling test runs on after a failure.
  void Append(const wg::Record& r, bool replace = false) {
    auto stored = repo_->Append(ctx_, Nord(), replace, r);
    ASSERT_TRUE(stored) << stored.error().Message();
  }

  // The functions capture a copy of the shared pointer rather than the fixture, so the returned
  // source keeps the settings repository alive by itself. An empty argument means the wording is
  // read from the stored settings.
  FiledProtocols Source(TemplatesFunc templates = {}) {
    auto s = settings_;
    auto source = FiledProtocolsOf(
        repo_, [s](const ctx::Context& c, const tenant::ID& t) { return s->Letterhead(c, t); },
        [s](const ctx::Context& c, const tenant::ID& t) { return s->ProtocolDetails(c, t); },
        templates ? templates : TemplatesFunc([s](const ctx::Context& c, const tenant::ID& t) {
          return s->ProtocolTemplates(c, t);
        }),
        [](const ctx::Context&) -> errs::Result<bool> { return false; }, pfx::Berlin());
    EXPECT_TRUE(source.has_value());
    return *source;
  }

  // Each PDF fetched through here also goes through the qpdf check, so the tests that use it cover
  // the file structure as well. After a failure the result is empty and a search for absent text
  // would succeed, but the expectation has already failed the test by then.
  std::string Pdf(std::string_view order = "A-1001") {
    auto doc = Source().Document(ctx_, Nord(), order);
    EXPECT_TRUE(doc) << doc.error().Message();
    if (!doc) return "";
    EXPECT_EQ(doc->format, "application/pdf");
    EXPECT_EQ(documents::pdfwriter::fixtures::QpdfCheck(doc->bytes).status, 0);
    return doc->bytes;
  }

  // Two flowers, the second one not measured.
  static wg::Record TwoFlowers() {
    // The added line has a stated target of 5 g and no measured mass. Its confirmed and proposed
    // batches differ on purpose, so that a mix-up shows in the print.
    wg::Record r = wfx::Weighing("A-1001");
    r.items.push_back(wg::RecordItem{.name = "Blüte B",
                                     .target = wg::Mass(5'000),
                                     .target_stated = true,
                                     .batch_number = "CH-2",
                                     .batch_proposed = "CH-9"});
    return r;
  }

  std::shared_ptr<repository::settings::Repository> settings_;
};

TEST_F(FiledProtocolTest, PrintsTheLatestRevision) {
  // The two revisions differ in mass and day, so either one can be told from the print: 10,050 mg
  // would show as 10,05 g, 10,020 mg shows as 10,02 g.
  Append(wfx::Weighing("A-1001", At("2025-03-07T09:00:00Z"), 10'050));
  Append(wfx::Weighing("A-1001", At("2025-03-08T09:00:00Z"), 10'020), true);
  // The blanks around the number are deliberate: the lookup must still succeed and the name must
  // carry the number without them.
  auto doc = Source().Document(ctx_, Nord(), " A-1001 ");
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->name, "abfuellprotokoll-A-1001");
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("10,02 g")));
  EXPECT_THAT(doc->bytes, Not(HasSubstr("10,05")));
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("08.03.2025")));
  // Head data of the pharmacy's details.
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("TEIL 3: HERSTELLUNGSANWEISUNG — NR.: HA-7")));
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("Linden-Apotheke")));
}

TEST_F(FiledProtocolTest, MassesAsRecorded) {
  struct Case {
    std::string name;
    wg::Source source;
    int blank_masses;  // "____________ g" values
    int unweighed;     // "nicht gewogen" values
  };
  const Case cases[] = {
      // The second flower's block says it was filed without its weight; the
      // total stands as weighed, never as a dash.
      {"one line unmeasured", wg::Source::kScale, 0, 1},
      // Both blocks and the total are lines for handwriting.
      {"not weighed", wg::Source::kNotWeighed, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wg::Record r = TwoFlowers();
    // Both cases file into the same store, so the order number is built from the source's enum
    // value to keep their records apart.
    r.order = wg::ParseOrderNumber("A-" + std::to_string(static_cast<int>(c.source))).value();
    r.source = c.source;
    Append(r);
    const std::string pdf = Pdf(r.order.String());
    // The closing bracket ends a PDF string literal. Including it counts only values that end
    // there, not longer text containing the same words.
    EXPECT_EQ(pfx::Count(pdf, "____________ g)"), c.blank_masses);
    EXPECT_EQ(pfx::Count(pdf, "nicht gewogen)"), c.unweighed);
    EXPECT_EQ(pfx::Count(pdf, "- g)"), 0);
    // The confirmed batch, not the proposal.
    EXPECT_THAT(pdf, HasSubstr("CH-2"));
    EXPECT_THAT(pdf, Not(HasSubstr("CH-9")));
  }
}

// A filling of a flower and an extract counts one of each; a record filed
// before its lines carried their kind counts them as the record's kind.
TEST_F(FiledProtocolTest, CountsTheKindsOfTheLines) {
  wg::Record mixed = TwoFlowers();
  mixed.order = wg::ParseOrderNumber("A-1").value();
  mixed.items[0].kind = wg::Kind::kFlower;
  mixed.items[1].kind = wg::Kind::kExtract;
  Append(mixed);
  EXPECT_THAT(documents::pdfwriter::fixtures::PdfText(Pdf("A-1")),
              testing::ContainsRegex("Ausgangsstoffe +1 Blüte, 1 Extrakt . siehe"));
  // The line that TwoFlowers adds sets no kind, so FiledRecordOf gives it the record's. Two lines
  // of the same kind are then counted together as "2 Blüten".
  Append(TwoFlowers());
  EXPECT_THAT(documents::pdfwriter::fixtures::PdfText(Pdf()),
              testing::ContainsRegex("Cannabisblüten +2 Blüten . siehe"));
}

TEST_F(FiledProtocolTest, ReleaseKinds) {
  wg::Record qes = wfx::Weighing("A-1");
  qes.release = wfx::InternalRelease(At("2025-03-07T10:00:00Z"));
  qes.release.kind = wg::ReleaseKind::kQESHBA;
  qes.release.algorithm = "ECDSA-SHA256";
  qes.release.container = wg::ReleaseContainer::kCAdES;
  Append(qes);
  const std::string qes_pdf = Pdf("A-1");
  EXPECT_THAT(qes_pdf, HasSubstr(pfx::Shown("QES (eHBA) · ECDSA-SHA256 · 07.03.2025")));
  EXPECT_THAT(qes_pdf, HasSubstr("nach eIDAS"));
  // BI opens an inline image in a PDF content stream and /W gives its width. This release has no
  // drawing, so no such image may appear.
  EXPECT_THAT(qes_pdf, Not(HasSubstr(" BI /W ")));

  wg::Record drawn = wfx::Weighing("A-2");
  drawn.release = wfx::InternalRelease(At("2025-03-07T10:00:00Z"));
  drawn.release.kind = wg::ReleaseKind::kDrawn;
  drawn.release.payload_version = 2;
  drawn.release.account = domain::batchproduction::fixtures::PharmacistAccount(Nord());
  drawn.release.drawing = domain::signatures::fixtures::Canonical();
  Append(drawn);
  const std::string drawn_pdf = Pdf("A-2");
  // The drawing must arrive as an inline image 40 pixels wide and 20 high, with the signer's name
  // still printed as text.
  EXPECT_THAT(drawn_pdf, HasSubstr(" BI /W 40 /H 20 "));
  EXPECT_THAT(drawn_pdf,
              HasSubstr(pfx::Shown("gezeichnete Unterschrift · HMAC-SHA256 · 07.03.2025")));
  EXPECT_THAT(drawn_pdf, HasSubstr("(Anna Apo)"));
}

TEST_F(FiledProtocolTest, UnsignedRecordNamesNoPharmacist) {
  Append(wfx::Weighing("A-1001"));
  const std::string pdf = Pdf();
  EXPECT_THAT(
      pdf, HasSubstr(pfx::Shown("Keine Freigabe-Signatur erteilt - Freigabe durch Unterschrift der "
                                "Apotheker:in.")));
  // The pharmacy is no releasing person: the line stays for handwriting.
  EXPECT_THAT(documents::pdfwriter::fixtures::PdfText(pdf),
              testing::ContainsRegex("Apotheker:in: +________________"));
  // A second hit would mean that the pharmacy's name had also been put in the place of the
  // releasing person.
  EXPECT_EQ(pfx::Count(pdf, "(Linden-Apotheke)"), 1);

  // Nor does a configured pharmacist stand there before anyone released it.
  PutSettings(R"({"pharmacy":{"name":"Linden-Apotheke"},
    "cannabis":{"responsiblePharmacist":"Dr. Bernd Verant"}})");
  EXPECT_THAT(Pdf(), Not(HasSubstr("(Dr. Bernd Verant)")));
}

TEST_F(FiledProtocolTest, BovedaSwitch) {
  wg::Record r = wfx::Weighing("A-1001");
  r.boveda = "Boveda 62";
  Append(r);
  EXPECT_THAT(Pdf(), HasSubstr("(Boveda 62)"));
  // The record stays as it is and only the settings change, which shows that the switch acts at
  // rendering. The search is for the bare word, so a leftover row label would fail the test too.
  PutSettings(R"({"pharmacy":{"name":"Linden-Apotheke"},"cannabis":{"bovedaOnProtocol":false}})");
  EXPECT_THAT(Pdf(), Not(HasSubstr("Boveda")));
}

TEST_F(FiledProtocolTest, Refusals) {
  // Sorts the outcome into "printed", the code of a print refusal, or "other: " with the message,
  // so a failed comparison tells which path was taken.
  auto code_of = [&](std::string_view order) -> std::string {
    auto doc = Source().Document(ctx_, Nord(), order);
    if (doc) return "printed";
    auto refusal = domain::printing::AsError(doc.error());
    if (refusal == nullptr) return "other: " + doc.error().Message();
    EXPECT_EQ(refusal->doc, domain::doctype::kProtocol);
    return std::string(refusal->code.String());
  };
  // The first two texts do not parse as order numbers, while "A-404" parses but has no record.
  EXPECT_EQ(code_of("   "), "validation.required");
  EXPECT_EQ(code_of("A 1"), "validation.required");
  EXPECT_EQ(code_of("A-404"), "internal.not_implemented");
  // The record has to exist before the nameless letterhead is tried. Document looks for the record
  // first and both refusals carry the same code, so without it the last check would pass for the
  // wrong reason.
  Append(wfx::Weighing("A-1001"));
  PutSettings(R"({"pharmacy":{"street":"Hauptstraße 1"}})");
  EXPECT_EQ(code_of("A-1001"), "internal.not_implemented");
}

TEST_F(FiledProtocolTest, UnreadableWordingIsLoggedAndReplaced) {
  Append(wfx::Weighing("A-1001"));
  // Starts after the record is stored, so the captured lines come from building the source and
  // rendering. WordingOf takes the default logger anew at each call and therefore writes to this
  // capture.
  logx::ScopedDefaultCapture log;
  const FiledProtocols source =
      Source([](const ctx::Context&,
                const tenant::ID&) -> errs::Result<config::protocoltemplates::Templates> {
        return errs::Fail(apperr::Internal(errs::New("disk on fire")));
      });
  auto doc = source.Document(ctx_, Nord(), "A-1001");
  ASSERT_TRUE(doc) << doc.error().Message();
  // This sentence belongs to the built-in wording, which shows that the protocol was printed
  // despite the failed read.
  EXPECT_THAT(doc->bytes, HasSubstr("(Dicht verschlossen und vor Licht gesch"));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("level=ERROR"));
  EXPECT_THAT(lines[0],
              HasSubstr("msg=\"app: the pharmacy's protocol wording could not be read\""));
  EXPECT_THAT(lines[0], HasSubstr("tenant=nord"));
  EXPECT_THAT(lines[0], HasSubstr("disk on fire"));
}

TEST_F(FiledProtocolTest, UnreadableDetailsAreLoggedAndDefaulted) {
  wg::Record r = wfx::Weighing("A-1001");
  r.boveda = "Boveda 62";
  Append(r);
  logx::ScopedDefaultCapture log;
  auto s = settings_;
  // The wording and demonstration functions are left empty, which is handled without logging. The
  // single line expected below can therefore only come from the details.
  auto source = FiledProtocolsOf(
      repo_, [s](const ctx::Context& c, const tenant::ID& t) { return s->Letterhead(c, t); },
      [](const ctx::Context&,
         const tenant::ID&) -> errs::Result<repository::settings::ProtocolDetails> {
        return errs::Fail(apperr::Internal(errs::New("settings unreadable")));
      },
      {}, {}, pfx::Berlin());
  ASSERT_TRUE(source.has_value());
  auto doc = source->Document(ctx_, Nord(), "A-1001");
  ASSERT_TRUE(doc) << doc.error().Message();
  // The defaults: no instruction number, the Boveda row shown.
  EXPECT_THAT(doc->bytes, HasSubstr(pfx::Shown("TEIL 3: HERSTELLUNGSANWEISUNG — NR.: –")));
  EXPECT_THAT(doc->bytes, HasSubstr("(Boveda 62)"));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("app: the pharmacy's protocol details could not be read"));
  EXPECT_THAT(lines[0], HasSubstr("settings unreadable"));
}

TEST(FiledProtocolsOfTest, NeedsRecordsAndLetterhead) {
  const LetterheadFunc letterhead = [](const ctx::Context&, const tenant::ID&) {
    return errs::Result<repository::settings::Letterhead>(repository::settings::Letterhead{});
  };
  // The letterhead function is present, so the missing record source alone accounts for the empty
  // result.
  EXPECT_FALSE(FiledProtocolsOf(nullptr, letterhead, {}, {}, {}, pfx::Berlin()).has_value());
}

// A source built without the pharmacy's zone dates its protocols in the
// process's zone instead of stopping the program.
TEST_F(FiledProtocolTest, WithoutAZoneTheProtocolsDateInTheProcesssZone) {
  Append(wfx::Weighing("A-1001"));
  auto s = settings_;
  const LetterheadFunc letterhead = [s](const ctx::Context& c, const tenant::ID& t) {
    return s->Letterhead(c, t);
  };
  // The two sources differ only in the zone, null against the process's own, so equal output shows
  // that null was replaced by the local zone.
  auto bare = FiledProtocolsOf(repo_, letterhead, {}, {}, {}, nullptr);
  auto local = FiledProtocolsOf(repo_, letterhead, {}, {}, {}, clock::Local());
  ASSERT_TRUE(bare.has_value());
  ASSERT_TRUE(local.has_value());
  auto doc = bare->Document(ctx_, Nord(), "A-1001");
  ASSERT_TRUE(doc) << doc.error().Message();
  auto expected = local->Document(ctx_, Nord(), "A-1001");
  ASSERT_TRUE(expected) << expected.error().Message();
  // Comparing bytes works only as long as the generator writes nothing that changes from call to
  // call, such as the time of printing.
  EXPECT_EQ(doc->bytes, expected->bytes);
}

}  // namespace
}  // namespace kalvento::documents::renderers::filedprotocol_test
