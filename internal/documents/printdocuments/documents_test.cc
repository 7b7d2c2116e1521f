/*
 * Runs the print document sources against in-memory orders, settings and PDFs, and checks names,
 * error codes and the finished bytes. The two fixtures hold the inputs as plain members; a test
 * changes a member first and then asks for a document, which builds a new source from them. What a
 * page shows is read back from the produced PDF as text, scanned symbols or page count, while
 * refusals are compared by code. The stored carrier label and the dashboard source are tested
 * without a fixture, the latter over two small fakes.
 */
#include "internal/documents/printdocuments/documents.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/documents/pdf/pdf_test_support.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/printdocuments/order_test_support.h"
#include "internal/domain/orders/source.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::documents::printdocuments {
namespace {

using testing::At;
using testing::Berlin;
using testing::CodeOf;
using testing::Head;
using testing::Item;
using testing::Nord;
using testing::OrderOf;
namespace fx = documents::pdfwriter::fixtures;

// Counts occurrences that do not overlap, as the search goes on behind each hit: "aa" is found
// twice in "aaaa". The part must not be empty, or the search would stay at one place and never
// end.
std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// Two orders serve the label tests: A-1 with three complete positions, and B-1 whose second
// position states no amount. Members are read when a label is requested, so a test sets them
// before it calls Print.
class PatientLabelsTest : public ::testing::Test {
 protected:
  PatientLabelsTest() {
    orders_->orders["A-1"] =
        OrderOf("A-1", {Item("Blüte A", 5000), Item("Blüte B", 10000), Item("Extrakt C", 2500)});
    auto missing = Item("Blüte B", 0);
    // Item marks each target as stated, even one of 0 mg, so the flag has to be cleared by hand to
    // get a position without an amount.
    missing.target_stated = false;
    orders_->orders["B-1"] = OrderOf("B-1", {Item("Blüte A", 5000), missing});
  }

  // Built anew for each request because logo_ and switches_ are copied in here; a later change
  // would not reach labels that already exist. The letterhead is different: its function reads
  // head_ through the fixture at call time, so the returned object must not outlive the fixture.
  PatientLabels Labels() {
    auto labels = NewPatientLabels({
        .orders = orders_,
        .letterhead = [this](const ctx::Context&, const tenant::ID&)
            -> errs::Result<repository::settings::Letterhead> { return head_; },
        .logo = logo_,
        .now = [] { return At("2026-05-04T08:00:00Z"); },
        .switches = switches_,
        .zone = Berlin(),
        .log = {},
    });
    EXPECT_TRUE(labels.has_value());
    return *labels;
  }

  // Without a position the whole order is printed. Without an instant the zero value goes through,
  // and the labels are dated by the fixed clock of Labels().
  errs::Result<domain::printing::Document> Print(std::string_view order,
                                                 std::optional<std::int64_t> position = {},
                                                 clock::Instant at = {}) {
    return Labels().Document(ctx::Background(), Nord(), order, position, at);
  }

  std::shared_ptr<testing::WeighingOrders> orders_ = std::make_shared<testing::WeighingOrders>();
  repository::settings::Letterhead head_ = Head();
  SwitchesFunc switches_;
  LabelLogoFunc logo_;
};

TEST_F(PatientLabelsTest, OnePositionOrAllOfThem) {
  // Positions count from 0 in the call but from 1 in the name: 1 selects the second item, "Blüte
  // B", and yields "-position-2".
  auto one = Print("A-1", 1);
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(one->name, "etikett-A-1-position-2");
  EXPECT_EQ(one->format, "application/pdf");
  EXPECT_EQ(fx::PdfInfo(one->bytes, "Pages"), "1");
  EXPECT_NE(fx::PdfText(one->bytes).find("Blüte B"), std::string::npos);

  auto all = Print("A-1");
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(all->name, "etikett-A-1");
  EXPECT_EQ(fx::PdfInfo(all->bytes, "Pages"), "3");
  EXPECT_EQ(fx::QpdfCheck(all->bytes).status, 0);

  // With three items the valid positions are 0 to 2, so 3 is the first one outside. The refusal's
  // max carries the number of positions, not the highest index.
  auto outside = Print("A-1", 3);
  ASSERT_FALSE(outside);
  EXPECT_EQ(CodeOf(outside.error()), "document.label_position_unknown");
  EXPECT_EQ(domain::printing::AsError(outside.error())->max, 3);
  EXPECT_EQ(domain::printing::AsError(outside.error())->doc, domain::doctype::kLabel);
}

TEST_F(PatientLabelsTest, RefusalsOfTheLabels) {
  auto missing = Print("B-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), "document.label_amount_missing");
  // Even the fine first position alone is refused no label when asked for
  // the order as a whole; alone it prints.
  EXPECT_TRUE(Print("B-1", 0));

  // The source's own failure for an unknown order has to surface as order.not_found, not as a
  // general print refusal.
  auto unknown = Print("Z-9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(CodeOf(unknown.error()), "order.not_found");

  // Blanks alone are no order number, so the refusal concerns the number itself and not an order
  // that could not be found.
  auto malformed = Print("  ");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(CodeOf(malformed.error()), "validation.required");

  // Takes effect on the next Print because the letterhead function returns the current head_. A-1
  // printed fine with a name, so the empty name is the only difference.
  head_.name.clear();
  auto unnamed = Print("A-1");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(CodeOf(unnamed.error()), "internal.not_implemented");
}

TEST(PatientLabelFaultTest, TextsNameThePositionOrTheCount) {
  using domain::printing::patient::Error;
  // The second argument is the position and the third the number of positions; a 0 in either
  // leaves that part out of the text, as the last of the three cases shows for both.
  EXPECT_EQ(Error("document.label_amount_missing", 2, 0).Message(),
            "patient: position 2: document.label_amount_missing");
  EXPECT_EQ(Error("document.label_position_unknown", 0, 3).Message(),
            "patient: document.label_position_unknown: order has 3 positions");
  EXPECT_EQ(Error("order.not_found", 0, 0).Message(), "patient: order.not_found");
}

// A failure to read the switches must not cost the label its code: it prints as if the switch were
// on, and the request still succeeds.
TEST_F(PatientLabelsTest, TheCodeFollowsItsSwitchUnlessTheSwitchesCannotBeRead) {
  struct Case {
    std::string name;
    errs::Result<repository::settings::DocumentSwitches> switches;
    bool code;
  };
  // Default switches have the label barcode on, which the first case relies on; only the second
  // case needs a changed copy.
  repository::settings::DocumentSwitches off;
  off.barcode_on_label = false;
  const Case cases[] = {
      {"on", repository::settings::DocumentSwitches{}, true},
      {"off", off, false},
      {"unreadable", errs::Fail(errs::New("settings down")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function refers to the case instead of copying it, so it may be called only while the
    // array is alive. Print copies the function, but that copy is gone when the call returns.
    switches_ = [&c](const ctx::Context&, const tenant::ID&) { return c.switches; };
    auto label = Print("A-1", 0);
    ASSERT_TRUE(label) << label.error().Message();
    EXPECT_EQ(fx::ScanSymbols(label->bytes).find("CODE-128:A-1") != std::string::npos, c.code);
  }
}

TEST_F(PatientLabelsTest, TheDayIsTheCalendarDayInThePharmacysZone) {
  // Berlin is two hours ahead of UTC on this date, so 23:30 on 31 March is already 01:30 on 1
  // April there. A label dated in UTC would show the day before, which the second check rules out.
  auto late = Print("A-1", 0, At("2026-03-31T23:30:00Z"));
  ASSERT_TRUE(late) << late.error().Message();
  const std::string text = fx::PdfText(late->bytes);
  EXPECT_NE(text.find("01.04.2026"), std::string::npos) << text;
  EXPECT_EQ(text.find("31.03.2026"), std::string::npos) << text;
}

TEST_F(PatientLabelsTest, TheLogoIsPreparedOnceForEveryLabelOfARequest) {
  std::atomic<int> asked = 0;
  logo_ = [&asked](const ctx::Context&,
                   const tenant::ID&) -> std::optional<documents::pngdecode::Image> {
    ++asked;
    // Two by two pixels with three colour bytes each make the 12 bytes of rgb. With alpha left
    // empty there is no transparency to store, which in a PDF would be an image object of its own
    // and could disturb the count below.
    return documents::pngdecode::Image{
        .width = 2, .height = 2, .rgb = std::string(12, '\x40'), .alpha = ""};
  };
  auto all = Print("A-1");
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(asked.load(), 1);
  // All three pages share one embedded image; embedding it per label would count three.
  EXPECT_EQ(Count(all->bytes, "/Subtype/Image"), 1u);
  EXPECT_EQ(fx::QpdfCheck(all->bytes).status, 0);
}

TEST(NewPatientLabelsTest, NeedsOrdersLetterheadClockAndZone) {
  auto orders = std::make_shared<testing::WeighingOrders>();
  auto head = [](const ctx::Context&,
                 const tenant::ID&) -> errs::Result<repository::settings::Letterhead> {
    return Head();
  };
  auto capture = std::make_shared<logx::CaptureHandler>();
  // Logo and switches are left empty here and the parts still suffice, since both are optional.
  // Each later case starts again from this full set, so exactly one part is absent at a time.
  PatientLabelParts full{.orders = orders,
                         .letterhead = head,
                         .logo = {},
                         .now = clock::Now,
                         .switches = {},
                         .zone = Berlin(),
                         .log = logx::Logger(capture)};
  EXPECT_TRUE(NewPatientLabels(full));
  PatientLabelParts p = full;
  p.orders = nullptr;
  EXPECT_FALSE(NewPatientLabels(p));
  p = full;
  p.now = {};
  EXPECT_FALSE(NewPatientLabels(p));
  // Checked before the zone is removed: missing orders or a missing clock are refused silently, so
  // the single error line found afterwards can only come from the missing zone.
  EXPECT_TRUE(capture->Lines().empty());
  p = full;
  p.zone = nullptr;
  EXPECT_FALSE(NewPatientLabels(p));
  ASSERT_EQ(capture->Lines().size(), 1u);
  EXPECT_NE(capture->Lines()[0].find("level=ERROR"), std::string::npos);
}

// Prescriptions.

class PrescriptionTest : public ::testing::Test {
 protected:
  // All three functions read the fixture when they are called, so pdf_, mark_ and barcode_ may
  // change between requests. The order "GONE" stands for one the source does not know.
  PrescriptionDocuments Documents() {
    return PrescriptionDocuments(
        [this](const ctx::Context&, const tenant::ID&,
               std::string_view order) -> errs::Result<std::string> {
          if (order == "GONE") return errs::Fail(domain::orders::kErrNotFound);
          return pdf_;
        },
        [this](const ctx::Context&, const tenant::ID&) -> errs::Result<std::string> {
          return mark_;
        },
        [this](const ctx::Context&,
               const tenant::ID&) -> errs::Result<repository::settings::DocumentSwitches> {
          repository::settings::DocumentSwitches s;
          s.barcode_on_prescription = barcode_;
          return s;
        });
  }

  std::string pdf_ = documents::pdf::testing::SimpleDocument(2);
  std::string mark_ = "Entwurf";
  bool barcode_ = true;
};

TEST_F(PrescriptionTest, WatermarkOnEveryPageAndTheOrderNumbersBarcode) {
  auto doc = Documents().Document(ctx::Background(), Nord(), "AB-1234567");
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->name, "rezept-AB-1234567");
  // The original bytes stay in front untouched and the marks are appended behind them, so a
  // rewrite of the whole PDF would fail here.
  EXPECT_TRUE(doc->bytes.starts_with(pdf_));
  devices::printer::testing::Scratch scratch;
  const std::string text =
      devices::printer::testing::Run("pdftotext -raw " + scratch.Write("rx.pdf", doc->bytes) + " -")
          .output;
  // The watermark is set in capitals, hence "ENTWURF" for the fixture's "Entwurf"; two hits mean
  // one on each of the two pages.
  EXPECT_EQ(Count(text, "ENTWURF"), 2u) << text;
  EXPECT_NE(fx::ScanSymbols(doc->bytes).find("CODE-128:AB-1234567"), std::string::npos);
  EXPECT_EQ(fx::QpdfCheck(doc->bytes).status, 0);
}

TEST_F(PrescriptionTest, WithoutWatermarkOrBarcodeTheBytesStay) {
  mark_.clear();
  barcode_ = false;
  auto doc = Documents().Document(ctx::Background(), Nord(), "AB-1");
  ASSERT_TRUE(doc) << doc.error().Message();
  // With nothing to add, the PDF must come back byte for byte, not merely look the same.
  EXPECT_EQ(doc->bytes, pdf_);
}

TEST_F(PrescriptionTest, Refusals) {
  struct Case {
    std::string name;
    std::string pdf;
    std::string order;
    std::string code;
  };
  devices::printer::testing::Scratch scratch;
  // Made from the intact pdf_ before the loop below starts to overwrite it. The cases hold copies
  // of their own for the same reason.
  const std::string encrypted =
      documents::pdf::testing::Qpdf(scratch, pdf_, "--encrypt user owner 256 --");
  const Case cases[] = {
      {"bad bytes", "<html>", "AB-1", "document.invalid_pdf"},
      {"encrypted", encrypted, "AB-1", "document.invalid_pdf"},
      {"unknown order", pdf_, "GONE", "internal.not_implemented"},
      {"no number", pdf_, "", "validation.required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pdf_ = c.pdf;
    auto doc = Documents().Document(ctx::Background(), Nord(), c.order);
    ASSERT_FALSE(doc);
    EXPECT_EQ(CodeOf(doc.error()), c.code) << doc.error().Message();
  }
}

TEST(PrescriptionBarcodeTest, NarrowPagesAndTextsOutsideCode128GoWithout) {
  // The code of ten characters is 10 + 11 * 12 + 13 + 10 modules wide: 165
  // pt, so a page needs 213 pt.
  const std::string pdf =
      documents::pdf::testing::SimpleDocument(3, {"0 0 595 842", "0 0 200 300", "0 0 213 300"});
  // The blanks around the number are trimmed before encoding. Kept, they would add 22 modules, and
  // the page of 213 pt would be too narrow for the code.
  auto coded = PrescriptionBarcode(pdf, " AB-1234567 ");
  ASSERT_TRUE(coded) << coded.error().Message();
  // Only the bytes behind the original are searched. Two hits stand for the pages of 595 and 213
  // pt; the one of 200 pt goes without a code.
  EXPECT_EQ(Count(coded->substr(pdf.size()), "0 0 0 rg"), 2u);
  // The first bar starts at 34 pt: 24 pt of margin plus the 10 modules of quiet zone at 1 pt each.
  EXPECT_NE(coded->find("q\n0 0 0 rg\n34.00 12.00 "), std::string::npos);

  auto outside = PrescriptionBarcode(pdf, "Rezept-Ä");
  ASSERT_TRUE(outside);
  EXPECT_EQ(*outside, pdf);
  auto blank = PrescriptionBarcode(pdf, "  ");
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, pdf);
}

// Order confirmations and names.

TEST(OrderConfirmationTest, NamedAfterTheOrderInSafeCharacters) {
  OrderConfirmationDocuments docs([](const ctx::Context&, const tenant::ID&,
                                     std::string_view order) -> errs::Result<std::string> {
    if (order == "GONE") return errs::Fail(domain::orders::kErrNotFound);
    return std::string("%PDF-1.4 confirmation");
  });
  // Slash, blank and "ü" each become one "_", giving "A_1__". The "ü" takes two bytes in UTF-8 but
  // is replaced as one character.
  auto doc = docs.Document(ctx::Background(), Nord(), "A/1 ü");
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->name, "bestellbestaetigung-A_1__");
  auto gone = docs.Document(ctx::Background(), Nord(), "GONE");
  ASSERT_FALSE(gone);
  EXPECT_EQ(CodeOf(gone.error()), "internal.not_implemented");
  // The limit covers the prefix as well: of 7 + 200 bytes 128 remain, 121 of them from the order
  // text.
  EXPECT_EQ(NameOf("rezept-", std::string(200, 'x')).size(), 128u);
}

// Stored carrier labels.

TEST(ShippingPrintDocumentTest, SizeHeaderNameAndFormat) {
  domain::shipping::Label label;
  label.order = "A/1";
  // The header is 8 bytes long, so the padding brings the label to exactly the limit, which is
  // still accepted; the single blank added below exceeds it.
  label.pdf = "%PDF-1.7" + std::string(kMaxShippingLabelBytes - 8, ' ');
  auto fits = ShippingPrintDocument(label);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->name, "A_1-dhl.pdf");
  EXPECT_EQ(fits->format, "application/pdf");

  label.pdf += " ";
  auto over = ShippingPrintDocument(label);
  ASSERT_FALSE(over);
  EXPECT_EQ(CodeOf(over.error()), "internal.not_implemented");
  EXPECT_EQ(domain::printing::AsError(over.error())->doc, domain::doctype::kShippingLabel);

  label.pdf = "%PDF-1.7";
  // The stored name now wins over the carrier's. Dots are kept while the slash and the blank
  // become "_", so no path separator is left in the name.
  label.filename = "../Etikett 1.pdf";
  label.content_type = "application/x-pdf";
  auto named = ShippingPrintDocument(label);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, ".._Etikett_1.pdf");
  EXPECT_EQ(named->format, "application/x-pdf");

  // Far below the size limit, so the missing PDF header alone causes the refusal.
  label.pdf = "<html>";
  EXPECT_FALSE(ShippingPrintDocument(label));
}

// The keyed order-document source.

class Inbox final : public domain::prescriptions::PrescriptionInbox {
 public:
  errs::Result<std::vector<domain::prescriptions::PrescriptionCheck>> Check(
      const ctx::Context&, const tenant::ID&, const std::vector<std::string>&) override {
    return std::vector<domain::prescriptions::PrescriptionCheck>{};
  }
  errs::Result<std::vector<domain::prescriptions::Outcome>> Confirm(
      const ctx::Context&, const tenant::ID&, const std::vector<std::string>&,
      const std::optional<domain::prescriptions::MailOptions>&) override {
    return std::vector<domain::prescriptions::Outcome>{};
  }
  // The one method of this fake that returns anything to search; it hands out rows for whatever
  // tenant asks.
  errs::Result<std::vector<domain::prescriptions::Prescription>> List(const ctx::Context&,
                                                                      const tenant::ID&) override {
    return rows;
  }
  errs::Result<std::vector<domain::prescriptions::Outcome>> SetStatus(
      const ctx::Context&, const tenant::ID&, const std::vector<std::string>&, std::string_view,
      const std::optional<domain::prescriptions::MailOptions>&) override {
    return std::vector<domain::prescriptions::Outcome>{};
  }
  std::vector<domain::prescriptions::Prescription> rows;
};

class Dashboard final : public domain::orders::DocumentSource {
 public:
  // Each method puts its own word before the key it received, so a result tells both which method
  // was reached and with which key.
  errs::Result<std::string> Invoice(const ctx::Context&, const tenant::ID&,
                                    std::string_view order) override {
    return "invoice " + std::string(order);
  }
  errs::Result<std::string> OrderConfirmation(const ctx::Context&, const tenant::ID&,
                                              std::string_view order) override {
    return "confirmation " + std::string(order);
  }
  errs::Result<std::string> Prescription(const ctx::Context&, const tenant::ID&,
                                         std::string_view order) override {
    return "prescription " + std::string(order);
  }
  errs::Result<std::string> PrescriptionDocument(const ctx::Context&, const tenant::ID&,
                                                 std::string_view key) override {
    return "document " + std::string(key);
  }
};

TEST(KeyedPrescriptionDocumentsTest, FindsTheDocumentOfAnInboxEntry) {
  auto dashboard = std::make_shared<Dashboard>();
  auto inbox = std::make_shared<Inbox>();
  domain::prescriptions::Prescription with;
  with.id = "rx-1";
  with.document_id = "doc-9";
  domain::prescriptions::Prescription without;
  without.id = "rx-2";
  inbox->rows = {with, without};
  // Without a dashboard there is nothing to delegate to, so an inbox alone gives no source.
  // Without an inbox the very same dashboard object comes back, not a wrapper.
  EXPECT_EQ(OrderDocumentSourceOf(nullptr, inbox), nullptr);
  EXPECT_EQ(OrderDocumentSourceOf(dashboard, nullptr), dashboard);
  auto keyed = OrderDocumentSourceOf(dashboard, inbox);
  const ctx::Context c = ctx::Background();
  EXPECT_EQ(keyed->Invoice(c, Nord(), "A-1").value(), "invoice A-1");
  EXPECT_EQ(keyed->Prescription(c, Nord(), "A-1").value(), "prescription A-1");
  // The entry's id is exchanged for its document id before the dashboard is asked, so it sees
  // "doc-9" and never "rx-1".
  EXPECT_EQ(keyed->PrescriptionDocument(c, Nord(), "rx-1").value(), "document doc-9");

  // An entry without a document and an id without an entry are told apart by their messages; the
  // second also names how many rows were searched, here the two set above.
  auto bare = keyed->PrescriptionDocument(c, Nord(), "rx-2");
  ASSERT_FALSE(bare);
  EXPECT_EQ(CodeOf(bare.error()), "document.not_found");
  EXPECT_NE(bare.error().Message().find("app: inbox entry \"rx-2\" carries no prescriptionDocId"),
            std::string::npos);
  auto none = keyed->PrescriptionDocument(c, Nord(), "rx-3");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Message().find("app: no inbox entry \"rx-3\" in this pharmacy's 2 rows"),
            std::string::npos);
}

}  // namespace
}  // namespace kalvento::documents::printdocuments
