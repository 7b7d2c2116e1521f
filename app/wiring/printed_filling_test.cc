// One filling of a flower and an extract as the running server prints it:
// its patient label and its filling protocol, before and after the release,
// read back with pdftotext. The pages are left as pictures in the build's
// screenshots folder (doc-label-de.png, doc-protocol-unreleased-de.png,
// doc-protocol-released-de.png).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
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

}  // namespace
}  // namespace kalvento::app::wiring
