// One filling of a flower and an extract as the running server prints it:
// its patient label and its filling protocol, before and after the release,
// read back with pdftotext. The pages are left as pictures in the build's
// screenshots folder (doc-label-de.png, doc-protocol-unreleased-de.png,
// doc-protocol-released-de.png, doc-protocol-deviation-de.png).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "app/apptest/runtime_store_test_support.h"
#include "app/wiring/new_handler.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/printdocuments/order_test_support.h"
#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/stations/repository.h"
#include "internal/repository/weighing/weighing_test_support.h"

namespace kalvento::app::wiring {
namespace {

namespace dp = domain::printing;
namespace wg = domain::weighing;
namespace pfx = documents::pdfwriter::fixtures;
namespace ofx = documents::printdocuments::testing;

using ::testing::ContainsRegex;
using ::testing::Not;

// The first match of the pattern's group in the text, or "".
std::string Find(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// The first page at 150 dpi as a picture of the build's screenshots.
void Screenshot(const std::string& pdf, const std::string& name) {
  pfx::TempDir dir;
  const std::string file = dir.Write("page.pdf", pdf);
  const std::string out = std::string(KV_SCREENSHOTS) + "/" + name;
  pfx::Shell("mkdir -p '" + std::string(KV_SCREENSHOTS) + "'");
  EXPECT_EQ(pfx::Shell("pdftoppm -r 150 -png -singlefile '" + file + "' '" + out + "'").status, 0);
  std::cout << "screenshot: " << out << ".png\n";
}

class PrintedFillingTest : public apptest::MigratedStoreTest {
 protected:
  void SetUp() override {
    MigratedStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    config::Config inner = RuntimeConfig().Inner();
    inner.integrations.printing.mode = "simulated";
    auto orders = std::make_shared<ofx::WeighingOrders>();
    orders->orders["A-1001"] =
        ofx::OrderOf("A-1001", {ofx::Item("Blüte Alpha 22/1", 10'000, wg::Kind::kFlower),
                                ofx::Item("Extrakt Beta 25/1", 5'000, wg::Kind::kExtract)});
    Options options{.config = startup::Config(std::move(inner))};
    options.label_orders = orders;
    options.wrap_store = [this](std::shared_ptr<store::Store> st) {
      store_ = st;
      return st;
    };
    auto built = NewHandler(std::move(options));
    ASSERT_TRUE(built) << built.error().Message();
    built_ = std::make_unique<Built>(*std::move(built));
    auto doc = repository::settings::NewDocument(
        R"({"pharmacy":{"name":"Apotheke am Markt","street":"Marktplatz 1","zip":"10115",
            "city":"Berlin","phone":"030 1234"},
            "cannabis":{"responsiblePharmacist":"Dr. Anna Apo","haNumber":"HA-7"}})");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(repository::settings::Repository(*store_).Save(c_, ofx::Nord(), *doc));
    // The print dialog's station, as its pairing registers it.
    auto registered = repository::stations::Repository(*store_).Register(
        c_, ofx::Nord(),
        {.id = "ws-1", .label = "Rezeptur", .room = domain::stations::Room::kNone});
    ASSERT_TRUE(registered) << registered.error().Message();
  }

  void TearDown() override {
    if (built_ != nullptr) {
      EXPECT_TRUE(built_->runtime->Close());
    }
    MigratedStoreTest::TearDown();
  }

  // The filling as the weighing journal holds it: both lines weighed on the
  // scale on 30 December 2026 at 10:00 in Berlin.
  wg::Record Filling() const {
    wg::Record r = repository::weighing::fixtures::Weighing("A-1001", filled_, 15'020);
    r.customer = {"Erika", "Muster"};
    r.items = {wg::RecordItem{.name = "Blüte Alpha 22/1",
                              .target = wg::Mass(10'000),
                              .target_stated = true,
                              .measured = wg::Mass(10'020),
                              .measured_set = true,
                              .batch_number = "CH-7",
                              .kind = wg::Kind::kFlower},
               wg::RecordItem{.name = "Extrakt Beta 25/1",
                              .target = wg::Mass(5'000),
                              .target_stated = true,
                              .measured = wg::Mass(5'000),
                              .measured_set = true,
                              .batch_number = "CH-8",
                              .kind = wg::Kind::kExtract}};
    r.comparison = wg::CompareMass(wg::Target(wg::Mass(15'000), true, 2), r.measured,
                                   wg::DefaultPercentTolerance());
    return r;
  }

  void Append(const wg::Record& r, bool replace) {
    auto stored = repository::weighing::Repository(*store_).Append(c_, ofx::Nord(), replace, r);
    ASSERT_TRUE(stored) << stored.error().Message();
  }

  // The preview's outcome, a refusal included.
  errs::Result<dp::Outcome> Attempt(domain::doctype::Type doc) {
    dp::Request request;
    request.order = "A-1001";
    request.doc = doc;
    request.station = domain::stations::ParseStationID("ws-1").value();
    request.label_produced_at = filled_;
    return built_->printing.service->Do(
        c_, ofx::Nord(), dp::Intent{.reprint_printer = "", .safe = false, .print_requested = false},
        request);
  }

  // Writes the pharmacy's settings over the ones stored.
  void SaveSettings(std::string_view json) {
    repository::settings::Repository settings(*store_);
    auto stored = settings.Load(c_, ofx::Nord());
    ASSERT_TRUE(stored) << stored.error().Message();
    auto doc = stored->With(json);
    ASSERT_TRUE(doc);
    auto saved = settings.Save(c_, ofx::Nord(), *doc);
    ASSERT_TRUE(saved) << saved.error().Message();
  }

  // The document as the print dialog previews it.
  std::string Preview(domain::doctype::Type doc) {
    dp::Request request;
    request.order = "A-1001";
    request.doc = doc;
    request.station = domain::stations::ParseStationID("ws-1").value();
    // The first label is printed when the filling is made.
    request.label_produced_at = filled_;
    auto outcome = built_->printing.service->Do(
        c_, ofx::Nord(), dp::Intent{.reprint_printer = "", .safe = false, .print_requested = false},
        request);
    EXPECT_TRUE(outcome) << outcome.error().Message();
    if (!outcome) return "";
    EXPECT_EQ(outcome->delivery, dp::Delivery::kDocument);
    return outcome->document.bytes;
  }

  const ctx::Context c_ = ctx::Background();
  const clock::Instant filled_ = ofx::At("2026-12-30T09:00:00Z");
  std::shared_ptr<store::Store> store_;
  std::unique_ptr<Built> built_;
};

// Eight weeks from 30 December: two calendar months would have said
// 02.03.2027 on the protocol while the label said 24.02.2027.
TEST_F(PrintedFillingTest, LabelAndProtocolOfOneFillingShowOneUseByDay) {
  Append(Filling(), false);
  const std::string label = pfx::PdfText(Preview(domain::doctype::kLabel));
  const std::string protocol = pfx::PdfText(Preview(domain::doctype::kProtocol));
  const std::string on_label = Find(label, R"(Verwendbar bis: (\d\d\.\d\d\.\d{4}))");
  const std::string on_protocol = Find(protocol, R"(verwendbar bis +(\d\d\.\d\d\.\d{4}))");
  EXPECT_EQ(on_label, "24.02.2027") << label;
  EXPECT_EQ(on_protocol, on_label) << protocol;
  // Both count from the same day.
  EXPECT_EQ(Find(label, R"(Hergestellt am: (\d\d\.\d\d\.\d{4}))"), "30.12.2026");
  EXPECT_EQ(Find(protocol, R"(hergestellt am +(\d\d\.\d\d\.\d{4}))"), "30.12.2026");
}

TEST_F(PrintedFillingTest, TheProtocolCountsEachKindAndShowsTheReleaseOnlyOnceMade) {
  Append(Filling(), false);
  const std::string label = Preview(domain::doctype::kLabel);
  const std::string unreleased = Preview(domain::doctype::kProtocol);
  const std::string unreleased_text = pfx::PdfText(unreleased);
  EXPECT_THAT(unreleased_text, ContainsRegex("Ausgangsstoffe +1 Blüte, 1 Extrakt . siehe"));
  EXPECT_THAT(unreleased_text, Not(ContainsRegex("Cannabisblüten +2 Blüten")));
  // No release yet: lines for the date and the pharmacist, not the filling
  // day and the configured name.
  EXPECT_THAT(unreleased_text, ContainsRegex("Freigabedatum: +________________"));
  EXPECT_THAT(unreleased_text, ContainsRegex("Apotheker:in: +________________"));
  EXPECT_THAT(unreleased_text, Not(ContainsRegex("Dr\\. Anna Apo")));

  wg::Record released = Filling();
  released.release =
      repository::weighing::fixtures::InternalRelease(ofx::At("2027-01-04T10:30:00Z"));
  released.release.kind = wg::ReleaseKind::kDrawn;
  released.release.payload_version = 2;
  released.release.signed_by = "Dr. Anna Apo";
  released.release.account = domain::batchproduction::fixtures::PharmacistAccount(ofx::Nord());
  released.release.drawing = domain::signatures::fixtures::Canonical();
  Append(released, true);
  const std::string signed_pdf = Preview(domain::doctype::kProtocol);
  const std::string released_text = pfx::PdfText(signed_pdf);
  EXPECT_THAT(released_text, ContainsRegex("Freigabedatum: +04\\.01\\.2027"));
  EXPECT_THAT(released_text, ContainsRegex("Apotheker:in: +Dr\\. Anna Apo"));
  EXPECT_THAT(released_text,
              ContainsRegex("gezeichnete Unterschrift · HMAC-SHA256 · 04\\.01\\.2027"));

  Screenshot(label, "doc-label-de");
  Screenshot(unreleased, "doc-protocol-unreleased-de");
  Screenshot(signed_pdf, "doc-protocol-released-de");
}

// The text in the order the page draws it, each run of blanks one blank:
// a wrapped line of a position reads on as one.
std::string ReadingOrder(const std::string& pdf) {
  pfx::TempDir dir;
  const std::string text = pfx::Shell("pdftotext -raw '" + dir.Write("raw.pdf", pdf) + "' -").out;
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// 22 g against 20 g is the issue's case in small: the flower weighed 1 g
// over its 10 g, outside its band of 0.1 g, and the total with it; the
// extract on its target.
TEST_F(PrintedFillingTest, AFillingOutsideItsToleranceIsPrintedAsSuchAndGetsNoLabel) {
  wg::Record r = Filling();
  r.measured = wg::Mass(16'000);
  r.items[0].measured = wg::Mass(11'000);
  r.comparison = wg::CompareMass(wg::Target(wg::Mass(15'000), true, 2), r.measured,
                                 wg::DefaultPercentTolerance());
  ASSERT_EQ(r.comparison.status, wg::ToleranceStatus::kExceeded);
  Append(r, false);

  const std::string pdf = Preview(domain::doctype::kProtocol);
  const std::string text = ReadingOrder(pdf);
  // A position outside its band with what was weighed and how far it lay
  // from its target; the one within it as ever; the total as weighed.
  EXPECT_THAT(text, ContainsRegex("Soll 10,00 g / Ist 11,00 g · Abweichung \\+1,00 g "
                                  "\\(± 0,10 g\\), außerhalb der Toleranz"));
  EXPECT_THAT(text, ContainsRegex("Soll 5,00 g / Ist 5,00 g Ist-Einwaage \\(gesamt\\) 16,00 g"));
  EXPECT_THAT(text, ContainsRegex("Abweichung \\(gesamt\\) \\+1,00 g \\(± 0,15 g\\)"));
  // pdftotext reads the en and em dashes back as hyphens.
  EXPECT_THAT(text, ContainsRegex("AUSSERHALB DER TOLERANZ [-–] FREIGABE GESPERRT"));
  // Nothing vouches for it, and the release waits for no signature.
  EXPECT_THAT(text, Not(ContainsRegex("korrekt befüllt")));
  EXPECT_THAT(text, Not(ContainsRegex("Qualität ist durch das Herstellverfahren")));
  EXPECT_THAT(text, ContainsRegex("Die Qualität ist nicht gewährleistet: nicht zur Abgabe"));
  EXPECT_THAT(text, ContainsRegex("Nicht bestätigt: Einwaage außerhalb der Toleranz"));
  EXPECT_THAT(text, ContainsRegex("TEIL 5: FREIGABE [-—] GESPERRT"));
  EXPECT_THAT(text, ContainsRegex("Freigabedatum: gesperrt"));
  EXPECT_THAT(text, ContainsRegex("Freigabe gesperrt [-–] keine Unterschrift"));
  EXPECT_THAT(text, Not(ContainsRegex("Datum, Unterschrift")));
  // No placeholder stands for a weight that was recorded, and every mass
  // the page states is one the weighing recorded or derived from it.
  EXPECT_THAT(text, Not(ContainsRegex("____|[-–] g |nicht gewogen")));
  const std::set<std::string> recorded = {"10,00", "11,00", "5,00", "15,00",
                                          "16,00", "+1,00", "0,10", "0,15"};
  const std::regex mass(R"(([+-]?\d+,\d\d) g)");
  int stated = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), mass); it != std::sregex_iterator();
       ++it, ++stated) {
    EXPECT_TRUE(recorded.contains((*it)[1].str())) << (*it)[1].str() << " is not recorded";
  }
  EXPECT_EQ(stated, 10) << text;
  // On one page, the release part with it.
  EXPECT_EQ(pfx::PdfInfo(pdf, "Pages"), "1");

  // The label would read as dispensable: under the default rule it is
  // refused with the deviation as its reason.
  errs::Result<dp::Outcome> label = Attempt(domain::doctype::kLabel);
  ASSERT_FALSE(label);
  ASSERT_NE(dp::AsError(label.error()), nullptr) << label.error().Message();
  EXPECT_EQ(dp::AsError(label.error())->code.String(), "weighing.item_tolerance_exceeded");
  // A pharmacy whose rule lets a deviation pass prints it, as it sets the
  // status; the protocol still says what was weighed.
  SaveSettings(R"({"pharmacy":{"name":"Apotheke am Markt","street":"Marktplatz 1","zip":"10115",
      "city":"Berlin","phone":"030 1234"},
      "cannabis":{"responsiblePharmacist":"Dr. Anna Apo","haNumber":"HA-7",
                  "blockStatusOnToleranceDeviation":false}})");
  EXPECT_THAT(pfx::PdfText(Preview(domain::doctype::kLabel)), ContainsRegex("Blüte Alpha"));
  EXPECT_THAT(ReadingOrder(Preview(domain::doctype::kProtocol)),
              ContainsRegex("FREIGABE GESPERRT"));

  Screenshot(pdf, "doc-protocol-deviation-de");
}

}  // namespace
}  // namespace kalvento::app::wiring
