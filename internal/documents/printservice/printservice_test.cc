/*
 * Tests the renderer, the service assembly, the batch order adapter and the print log. The
 * renderer tests build Parts with in-memory sources, change single members and look at the
 * returned PDF or error code. The assembly tests capture the log to prove that a gap is reported
 * exactly once. The print log tests run on a real database and compare what goes in through
 * PrintLog with what the repository holds and gives back.
 */
#include "internal/documents/printservice/printservice.h"

#include <gtest/gtest.h>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/printdocuments/order_test_support.h"
#include "internal/domain/orders/orders_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::documents::printservice {

namespace dp = ::kalvento::domain::printing;

namespace {

namespace doctype = domain::doctype;
namespace fx = documents::pdfwriter::fixtures;
using printdocuments::testing::At;
using printdocuments::testing::Berlin;
using printdocuments::testing::CodeOf;
using printdocuments::testing::Head;
using printdocuments::testing::Item;
using printdocuments::testing::Nord;
using printdocuments::testing::OrderOf;

// Item index and label date keep their defaults, which is enough for the single-item order of the
// fixture.
dp::Request RequestOf(doctype::Type doc, std::string order, bool blank = false) {
  dp::Request r;
  r.doc = doc;
  r.order = std::move(order);
  r.blank = blank;
  return r;
}

// Supplies what labels and blank protocols need and leaves out filed records, invoices,
// prescriptions and confirmations. The refusal cases rely on those gaps.
class RendererTest : public ::testing::Test {
 protected:
  RendererTest() {
    orders_->orders["A-1"] = OrderOf("A-1", {Item("Blüte A", 5000)});
    // Only the print order sources are set. The local ones stay null, so this fixture cannot show
    // a label or blank form in the preview.
    parts_.blank_orders = orders_;
    parts_.label_orders = orders_;
    parts_.letterhead = [](const ctx::Context&,
                           const tenant::ID&) -> errs::Result<repository::settings::Letterhead> {
      return Head();
    };
    parts_.templates = [](const ctx::Context&,
                          const tenant::ID&) -> errs::Result<config::protocoltemplates::Templates> {
      return config::protocoltemplates::Defaults();
    };
    parts_.demo = [](const ctx::Context&) -> errs::Result<bool> { return false; };
    // A fixed time keeps the dated documents the same on each run.
    parts_.clock = [] { return At("2026-05-04T08:00:00Z"); };
    parts_.location = Berlin();
    // Captures the fixture and reads switches_ on each call, so a test can change the switches
    // after construction and the next Render sees it.
    parts_.switches = [this](const ctx::Context&, const tenant::ID&) { return switches_; };
    // A shipping source that exists but has nothing behind it answers internal.unavailable. That
    // tells a request that reached its source from one refused for want of a source.
    parts_.shipping = std::make_shared<printdocuments::ShippingDocuments>(nullptr, nullptr);
  }

  // Builds a new renderer per call, so changes a test makes to parts_ take effect at once.
  errs::Result<dp::Document> Render(const dp::Request& request, bool preview = false) {
    auto renderer = preview ? PreviewRendererOf(parts_) : RendererOf(parts_);
    return renderer->Render(ctx::Background(), Nord(), request);
  }

  std::shared_ptr<printdocuments::testing::WeighingOrders> orders_ =
      std::make_shared<printdocuments::testing::WeighingOrders>();
  Parts parts_;
  // Held as a result and not as plain switches, so a test can replace it with a failure. The
  // default value lets labels and protocols through.
  errs::Result<repository::settings::DocumentSwitches> switches_ =
      repository::settings::DocumentSwitches{};
};

TEST_F(RendererTest, TheKindChoosesTheSourceAndTheName) {
  struct Case {
    std::string name;
    dp::Request request;
    bool preview;
    std::string want_name;  // empty: refused
    std::string code;
  };
  // Rows that share a kind but differ in one input show what decides: the blank flag for labels
  // and protocols, the order text for barcodes and QR codes, and the preview flag for shipping
  // labels.
  const Case cases[] = {
      {"label", RequestOf(doctype::kLabel, "A-1"), false, "etikett-A-1", ""},
      {"blank protocol", RequestOf(doctype::kProtocol, "A-1", true), false,
       "abfuellprotokoll-blanko-A-1", ""},
      {"blank label", RequestOf(doctype::kLabel, "A-1", true), false, "",
       "internal.not_implemented"},
      {"filed protocol without records", RequestOf(doctype::kProtocol, "A-1"), false, "",
       "internal.not_implemented"},
      {"barcode", RequestOf(doctype::kBarcode, "A-1"), false, "strichcode-A-1", ""},
      {"barcode outside code 128", RequestOf(doctype::kBarcode, "A/1 ü"), false, "",
       "document.unsupported_type"},
      {"qr sanitised", RequestOf(doctype::kQR, "A/1 b"), false, "qr-code-A_1_b", ""},
      {"qr outside its alphabet", RequestOf(doctype::kQR, "A/1 ü"), false, "",
       "document.unsupported_type"},
      {"shipping label reaches its source", RequestOf(doctype::kShippingLabel, "A-1"), false, "",
       "internal.unavailable"},
      {"shipping label in the preview", RequestOf(doctype::kShippingLabel, "A-1"), true, "",
       "internal.not_implemented"},
      {"invoice without source", RequestOf(doctype::kInvoice, "A-1"), false, "",
       "internal.not_implemented"},
      {"prescription without source", RequestOf(doctype::kPrescription, "A-1"), false, "",
       "internal.not_implemented"},
      {"product type", RequestOf(doctype::kProductTypeDocument, "A-1"), false, "",
       "internal.not_implemented"},
      {"kind 6", RequestOf(doctype::Type(6), "A-1"), false, "", "internal.not_implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Render(c.request, c.preview);
    // A refused row has no document to look at, so only its code is compared before the loop moves
    // on.
    if (c.want_name.empty()) {
      ASSERT_FALSE(doc);
      EXPECT_EQ(CodeOf(doc.error()), c.code) << doc.error().Message();
      continue;
    }
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(doc->name, c.want_name);
    EXPECT_EQ(doc->format, "application/pdf");
    // The leading signature shows that the bytes are a PDF and not merely labelled as one.
    EXPECT_TRUE(doc->bytes.starts_with("%PDF-"));
  }
}

TEST_F(RendererTest, TheQRCodeCarriesTheOrderInUpperCaseAndTheCaptionAsAsked) {
  auto doc = Render(RequestOf(doctype::kQR, "ab-12"));
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->name, "qr-code-ab-12");
  // Reads the symbol back from the finished PDF, which covers the payload and the drawing
  // together. The leading "QR-Code:" does not come from QRPayload.
  EXPECT_NE(fx::ScanSymbols(doc->bytes).find("QR-Code:KALVENTO:ORDER:AB-12"), std::string::npos);
  // The caption must keep the lower case of the request, unlike the encoded text.
  EXPECT_NE(fx::PdfText(doc->bytes).find("ab-12"), std::string::npos);
}

TEST_F(RendererTest, SwitchesHoldBackLabelsAndProtocolsOnly) {
  repository::settings::DocumentSwitches off;
  off.label = false;
  off.protocol = false;
  switches_ = off;
  auto label = Render(RequestOf(doctype::kLabel, "A-1"));
  ASSERT_FALSE(label);
  auto fault = apperr::From(label.error());
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->code(), apperr::Code("document.switched_off"));
  EXPECT_EQ(*fault->params()->Find("setting"),
            apperr::ParamValue(std::string("cannabisEtikettEnabled")));
  // The fixture has no filed protocol source, yet the answer is the switch refusal and not
  // internal.not_implemented, which pins the check of the switches before that of the source.
  auto protocol = Render(RequestOf(doctype::kProtocol, "A-1"));
  ASSERT_FALSE(protocol);
  EXPECT_EQ(*apperr::From(protocol.error())->params()->Find("setting"),
            apperr::ParamValue(std::string("protokollEnabled")));
  // The blank form skips the switches, and the barcode never reads them.
  EXPECT_TRUE(Render(RequestOf(doctype::kProtocol, "A-1", true)));
  EXPECT_TRUE(Render(RequestOf(doctype::kBarcode, "A-1")));

  // From here on reading the switches fails, which separates the kinds that depend on them from
  // those that do not.
  switches_ = errs::Fail(errs::New("settings down"));
  for (const doctype::Type doc : {doctype::kLabel, doctype::kProtocol}) {
    auto refused = Render(RequestOf(doc, "A-1"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(CodeOf(refused.error()), "internal.error");
  }
  EXPECT_TRUE(Render(RequestOf(doctype::kBarcode, "A-1")));
  EXPECT_TRUE(Render(RequestOf(doctype::kQR, "A-1")));
  // The invoice fails for its missing source and not with internal.error, so the broken settings
  // were not consulted for it.
  EXPECT_EQ(CodeOf(Render(RequestOf(doctype::kInvoice, "A-1")).error()),
            "internal.not_implemented");
}

TEST_F(RendererTest, WithoutAZoneNoDatedDocumentIsBuiltAndThatIsLogged) {
  auto capture = std::make_shared<logx::CaptureHandler>();
  parts_.location = nullptr;
  parts_.logger = logx::Logger(capture);
  // Keep deps alive for the whole test: it holds the owner of the renderer that its raw pointer
  // leads to.
  const dp::Dependencies deps = PrintDeps(parts_);
  auto label = deps.renderer->Render(ctx::Background(), Nord(), RequestOf(doctype::kLabel, "A-1"));
  ASSERT_FALSE(label);
  EXPECT_EQ(CodeOf(label.error()), "internal.not_implemented");
  // A barcode bears no date and must still come out without a zone.
  EXPECT_TRUE(
      deps.renderer->Render(ctx::Background(), Nord(), RequestOf(doctype::kBarcode, "A-1")));
  // One line only, although both renderers and the specimens lack the zone.
  ASSERT_EQ(capture->Lines().size(), 1u);
  EXPECT_NE(capture->Lines()[0].find("level=ERROR"), std::string::npos);
}

TEST(NewPrintServiceTest, ARefusedServiceIsLoggedOnceAndAbsent) {
  auto capture = std::make_shared<logx::CaptureHandler>();
  Parts parts;
  // The null collaborators are never called, since this test only constructs the service.
  parts.profiles = std::make_shared<domain::stations::PrintProfiles>(nullptr, nullptr);
  parts.log = std::make_shared<PrintLog>(nullptr);
  parts.rehearsal = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return false;
  };
  // With a zone set, PrintDeps logs nothing itself, so the single captured line must come from
  // NewPrintService.
  parts.location = Berlin();
  parts.logger = logx::Logger(capture);
  EXPECT_EQ(NewPrintService(parts), nullptr);
  ASSERT_EQ(capture->Lines().size(), 1u);
  EXPECT_NE(capture->Lines()[0].find("msg=\"app: the print surface could not be built\""),
            std::string::npos)
      << capture->Lines()[0];
  EXPECT_NE(capture->Lines()[0].find("needs a clock"), std::string::npos);

  // Adding the clock alone turns the refusal into a service, so the parts still absent here, such
  // as the device, the locks and the batch orders, are not required for construction.
  parts.clock = clock::Now;
  EXPECT_NE(NewPrintService(parts), nullptr);
}

TEST(BatchOrdersTest, KnownUnknownAndMismatchedOrders) {
  auto src = std::make_shared<domain::orders::fixtures::FakeSource>();
  domain::orders::Order shipped;
  shipped.number = domain::orders::ParseOrderNumber("A-1").value();
  shipped.channel = domain::orders::kChannelShipping;
  src->orders["A-1"] = shipped;
  domain::orders::Order other;
  other.number = domain::orders::ParseOrderNumber("X-9").value();
  other.channel = domain::orders::kChannelUnknown;
  // Filed under "B-1" but numbered "X-9", to play a source that answers with another order.
  src->orders["B-1"] = other;
  BatchOrders orders(src);
  const ctx::Context c = ctx::Background();

  // The surrounding spaces check that the number is parsed before the lookup; the raw text is not
  // a key of the fake source.
  auto a = orders.BatchOrder(c, Nord(), " A-1 ");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->number, "A-1");
  EXPECT_TRUE(a->ready);
  EXPECT_EQ(a->channel, domain::stations::Channel::kShipping);

  for (const std::string_view number : {"Z-1", ""}) {
    auto unknown = orders.BatchOrder(c, Nord(), number);
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(errs::Is(unknown.error(), dp::kErrUnknownOrder));
  }
  auto mismatch = orders.BatchOrder(c, Nord(), "B-1");
  ASSERT_FALSE(mismatch);
  auto fault = domain::orders::FindError(mismatch.error());
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->code, apperr::Code("order.source_mismatch"));

  // "A-1" is still known to the source, so the failure can only come from the read error, and its
  // message must arrive unchanged.
  src->read_error = errs::New("shop down");
  auto down = orders.BatchOrder(c, Nord(), "A-1");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Message(), "shop down");
}

// The print log on PostgreSQL.

class PrintLogTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function. Without this
    // check the next line would dereference a store that may not have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<repository::printing::Repository>(*st_);
    log_ = std::make_shared<PrintLog>(repo_);
  }

  std::shared_ptr<repository::printing::Repository> repo_;
  std::shared_ptr<PrintLog> log_;
};

TEST_F(PrintLogTest, EntriesMapBothWays) {
  // The text fields hold different values, so a mix-up between them in AttemptOf or RecordOf
  // breaks the comparison below.
  const dp::LogEntry entry{
      .order = "A-1",
      .doc = doctype::kOrderConfirmation,
      .printer = "Brother",
      .station = "ws-1",
      .copies = 2,
      .item_index = 1,
      .charges = {{"a", "L-1"}},
      .label_produced_at = At("2026-03-31T23:30:00Z"),
      .ok = false,
      .error = "out of paper",
  };
  // The time of the attempt differs from the label date in the entry, so swapping the two would be
  // noticed.
  ASSERT_TRUE(log_->Record(ctx_, Nord(), At("2026-04-01T07:00:00Z"), entry));
  auto page = log_->List(ctx_, Nord(), {});
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->records.size(), 1u);
  EXPECT_EQ(page->records[0].entry, entry);
  EXPECT_EQ(page->records[0].at, At("2026-04-01T07:00:00Z"));
  // The one entry recorded has ok set to false, hence total 1, ok 0 and failed 1.
  EXPECT_EQ(page->summary, (dp::LogSummary{.total = 1, .ok = 0, .failed = 1}));
  // Goes past PrintLog to the repository to check the stored form: the kind is kept as its text
  // key, not as a number.
  auto stored = repo_->Get(ctx_, Nord(), page->records[0].id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->attempt.doc_type, "order-confirmation");
  EXPECT_EQ(stored->attempt.station_id, "ws-1");
  auto got = log_->Get(ctx_, Nord(), page->records[0].id);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, page->records[0]);
  auto missing = log_->Get(ctx_, Nord(), "pl-99");
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), "resource.not_found");
}

TEST_F(PrintLogTest, UnknownStoredKindsReadAsZeroAndKindsWithoutKeyAreRefused) {
  // Written through the repository directly, because PrintLog::Record takes its text from a
  // document type and could not produce this one.
  repository::printing::Attempt odd;
  odd.order_number = "A-1";
  odd.doc_type = "etikett";
  odd.ok = true;
  ASSERT_TRUE(repo_->Record(ctx_, Nord(), odd, At("2026-04-01T07:00:00Z")));
  auto page = log_->List(ctx_, Nord(), {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->records.size(), 1u);
  EXPECT_EQ(page->records[0].entry.doc, doctype::Type{});

  // Neither kind has a key to store, so the write must fail and name the docType field instead of
  // leaving a row that reads back as kind 0.
  for (const doctype::Type doc : {doctype::Type(0), doctype::Type(6)}) {
    auto refused = log_->Record(ctx_, Nord(), At("2026-04-01T07:00:00Z"),
                                dp::LogEntry{.order = "A-1", .doc = doc, .ok = true});
    ASSERT_FALSE(refused);
    auto fault = apperr::From(refused.error());
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code(), apperr::Code("validation.required"));
    EXPECT_EQ(*fault->params()->Find("field"), apperr::ParamValue(std::string("docType")));
  }
}

TEST_F(PrintLogTest, ASecondLabelCarriesTheFirstLabelsDate) {
  Parts parts;
  parts.profiles = std::make_shared<domain::stations::PrintProfiles>(nullptr, nullptr);
  parts.log = log_;
  parts.clock = [] { return At("2026-04-03T10:00:00Z"); };
  parts.rehearsal = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return false;
  };
  parts.location = Berlin();
  auto service = NewPrintService(parts);
  ASSERT_NE(service, nullptr);
  // Lies before the service clock of 3 April, so a reprint dated by the clock would be told apart
  // from one that carries the first date.
  const clock::Instant first = At("2026-03-31T23:30:00Z");
  ASSERT_TRUE(
      log_->Record(ctx_, Nord(), first,
                   dp::LogEntry{.order = "A-1", .doc = doctype::kLabel, .copies = 1, .ok = true}));
  // Compares the instant itself, so the stored time must come back exactly and not merely on the
  // same day.
  EXPECT_EQ(log_->OriginalLabelDate(ctx_, Nord(), "A-1").value(), first);
  auto dated = service->WithLabelDate(ctx_, Nord(), RequestOf(doctype::kLabel, "A-1"));
  ASSERT_TRUE(dated) << dated.error().Message();
  EXPECT_EQ(dated->label_produced_at, first);
  // No label was logged for "B-1", so the service falls back to its clock.
  auto fresh = service->WithLabelDate(ctx_, Nord(), RequestOf(doctype::kLabel, "B-1"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->label_produced_at, At("2026-04-03T10:00:00Z"));
}

}  // namespace
}  // namespace kalvento::documents::printservice
