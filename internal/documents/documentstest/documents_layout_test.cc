// Every document the system draws, with the values it usually meets and
// with long ones (a 40-character pharmacy name, 20-character batch numbers,
// an address of three lines), keeps its words clear of each other and of its
// pictures and codes, inside the page less its margin: 6 points (2 mm) on
// the 420 x 150 labels, where the layouts set their outermost texts and
// codes, 20 points (7 mm) on A4 and the test pages, whose texts start 22
// points in, and 3 points on the barcode and QR pages, whose caption sits 4
// points above the edge. The patient and batch labels are also checked as
// the printers get them, fitted to each label paper.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "internal/documents/batchportrait/batchportrait.h"
#include "internal/documents/code128/code128.h"
#include "internal/documents/demorx/demorx.h"
#include "internal/documents/documentstest/layout.h"
#include "internal/documents/extract/extract.h"
#include "internal/documents/label/label.h"
#include "internal/documents/label/label_test_support.h"
#include "internal/documents/pdf/fit.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/documents/producttype/producttype.h"
#include "internal/documents/protocol/protocol.h"
#include "internal/documents/protocol/protocol_test_support.h"
#include "internal/documents/qr/qr.h"
#include "internal/documents/specimen/specimen.h"
#include "internal/documents/testprint/testprint.h"
#include "internal/domain/doctype/doctype.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/integrations/carrier/simulator.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::documents::documentstest {
namespace {

using domain::weighing::Kind;
using domain::weighing::Mass;
using ::testing::IsEmpty;

// LayoutFaults allows a further tenth of a point, so on a 420 x 150 page a word may span x 5.9 to
// 414.1 and y 5.9 to 144.1.
constexpr double kLabelMargin = 6;
constexpr double kA4Margin = 20;
constexpr double kSymbolPageMargin = 3;

// The long values.
constexpr std::string_view kLongName = "Apotheke am Marktplatz Hauptbahnhof Nord";  // 40
// Batch, run and order numbers hold no space, so a layout that wraps only between words cannot
// shorten them. A value put here in place of an old one should stay as long and as unbroken, or
// the tests lose their hardest case.
constexpr std::string_view kLongBatch = "LOT-2026-04-17-AB-99";                     // 20
constexpr std::string_view kLongRun = "CANNA-2026-0417-D123";                       // 20
// Three lines: the street, its addition and the town.
constexpr std::string_view kStreet = "Marktplatz 12, Hinterhaus, Aufgang B";
// LongLetterhead passes postal code and town as two fields, while LongSender joins them with a
// space into one line, "60311 Frankfurt am Main-Sachsenhausen".
constexpr std::string_view kZip = "60311";
constexpr std::string_view kCity = "Frankfurt am Main-Sachsenhausen";
// This one name stands in for patient, operator, pharmacist and signer alike, so those fields are
// tried at the same length in the protocols, batch papers and labels.
constexpr std::string_view kPerson = "Dr. Maximiliane Hohenzollern-Sigmaringen";
// At 51 characters this is the longest of these constants. It can break at its spaces, unlike the
// batch and run numbers.
constexpr std::string_view kProduct = "187 Cannabisflower RS11 THC 25 Rainbow Sherbert #11";

// The zone is looked up by name in the time zone data, so the tests need that data where they run.
const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }
// A fixed instant keeps dates, and with them text widths, the same from run to run. 09:30 UTC is
// 10:30 in Berlin, where winter time still holds on that day.
clock::Instant March7() { return clock::ParseRFC3339("2026-03-07T09:30:00Z").value(); }

// One document to check. The name labels failures and becomes the file name of a dump, so names
// should differ within a folder. The document is built only when ExpectSound calls the function,
// which puts a failure while drawing under the case's own trace.
struct Case {
  std::string name;
  double margin;
  std::function<std::string()> pdf;
};

// With KV_LAYOUT_DUMP naming a folder, every document checked is also
// written there, to be looked at.
void ExpectSound(const std::vector<Case>& cases) {
  // The folder must already exist: opening a stream in a missing one fails without an exception,
  // and the checks go on with nothing written.
  const char* dump = std::getenv("KV_LAYOUT_DUMP");
  for (const Case& c : cases) {
    // Failures raised inside c.pdf(), such as the one in Must, also carry this name, because the
    // trace is set before the document is drawn.
    SCOPED_TRACE(c.name);
    const std::string pdf = c.pdf();
    // A fatal check leaves ExpectSound at once, so the cases after a document that is no PDF are
    // not run. The first 200 bytes are printed, as they may hold an error text instead. The
    // caller's own body continues after the return.
    ASSERT_TRUE(pdf.starts_with("%PDF-")) << pdf.substr(0, 200);
    if (dump != nullptr) {
      // Blanks and commas become hyphens one for one, so "batch label of a flower, long values" is
      // written as batch-label-of-a-flower--long-values.pdf.
      std::string file = c.name;
      std::replace_if(
          file.begin(), file.end(), [](char ch) { return ch == ' ' || ch == ','; }, '-');
      // The dump is written before the layout is judged, so a document with faults can be looked
      // at too. Binary mode keeps the byte offsets inside the PDF right on systems that translate
      // line ends.
      std::ofstream(std::string(dump) + "/" + file + ".pdf", std::ios::binary) << pdf;
    }
    // This check is not fatal: the remaining cases still run, and the message lists the faults
    // found in this document, not just the first.
    EXPECT_THAT(LayoutFaults(pdf, c.margin), IsEmpty());
  }
}

// Unwraps a result into the bytes of a document. On an error it records a failure with the error's
// message and returns an empty string, which then fails the "%PDF-" check in ExpectSound. The
// message is asked for only when the check fails, so error() is not called on a good result.
template <class R>
std::string Must(R result) {
  EXPECT_TRUE(result.has_value()) << result.error().Message();
  return result ? *std::move(result) : std::string();
}

// The letterhead of the A4 documents, with street, postal code and town in fields of their own.
// Labels take their sender from LongSender, a different type with the town line already joined.
page::Pharmacy LongLetterhead() {
  return {std::string(kLongName), std::string(kStreet), std::string(kZip), std::string(kCity)};
}

label::Pharmacy LongSender() {
  return {std::string(kLongName), "",
          std::string(kStreet),   std::string(kZip) + " " + std::string(kCity),
          "+49 69 1234567-890",   ""};
}

// Starts from the sample patient and overwrites only the fields whose length matters here, so a
// field added to the label keeps its sample value until it is set below. The logo is included; the
// case without one sets it back to null.
label::PatientLabel LongPatient() {
  label::PatientLabel l = label::fixtures::SamplePatient();
  l.customer_name = std::string(kPerson);
  l.product_name = std::string(kProduct);
  l.batch = std::string(kLongBatch);
  l.order_number = "VD-2026-0417-0012345";
  l.pharmacy = LongSender();
  l.logo = label::fixtures::Logo();
  return l;
}

// Labels use the inventory's Kind while callers pass the weighing one, so the value is translated.
// Whatever is not an extract becomes a flower.
label::BatchLabel LongBatchLabel(Kind kind) {
  label::BatchLabel b = label::fixtures::SampleBatch();
  b.kind =
      kind == Kind::kExtract ? domain::inventory::Kind::kExtract : domain::inventory::Kind::kFlower;
  b.number = std::string(kLongRun);
  b.product_name = std::string(kProduct);
  b.pharmacy = LongSender();
  return b;
}

// A weighed record with one flower and one extract position. The item masses agree with the totals
// below: 10'000 + 5'000 and 10'020 + 4'980 both make 15'000. Change the items and the totals
// together.
protocol::Record LongRecord() {
  protocol::Record r = protocol::fixtures::Weighed();
  r.first_name = "Maximiliane Konstanze";
  r.last_name = "Hohenzollern-Sigmaringen";
  r.order_number = "VD-2026-0417-0012345";
  r.operator_name = std::string(kPerson);
  r.boveda = "Boveda 62 % (8 g)";
  r.packaging_inspection_number = std::string(kLongBatch);
  r.packaging_unit_count = 3;
  r.items = {
      protocol::Item{std::string(kProduct), Mass(10'000), Mass(10'020), std::string(kLongBatch),
                     Kind::kFlower},
      protocol::Item{"Cannabisextrakt THC 25 (ölige Zubereitung, 10 ml)", Mass(5'000), Mass(4'980),
                     std::string(kLongBatch), Kind::kExtract},
  };
  r.expected_grams = Mass(15'000);
  r.weighed_grams = Mass(15'000);
  return r;
}

// The options that go with LongRecord: they carry the pharmacy's side of the sheet, while the
// record carries the order's. Fields not named here keep the values of the fixture.
protocol::Options LongProtocolOptions() {
  protocol::Options o = protocol::fixtures::Pharmacy();
  o.pharmacy = LongLetterhead();
  o.responsible = std::string(kPerson);
  o.instruction_number = "HA-2026-0417-001";
  o.default_packaging = "Braunglasdose 50 ml";
  return o;
}

// The most positions a working form takes is eight.
std::string LongBlankForm(std::size_t positions) {
  // Growing the list appends copies of the first item and leaves the existing two in place. Asked
  // for two positions it keeps the flower and the extract; asked for eight it adds six more
  // flowers. A count of one would cut the extract off.
  protocol::Record r = LongRecord();
  r.no_weighing = true;
  r.items.resize(positions, r.items.front());
  // The form is marked in both places, no_weighing on the record and blank on the options, before
  // the two go to Generate together.
  protocol::Options o = LongProtocolOptions();
  o.blank = true;
  return protocol::Generate(r, o);
}

// A signature that comes with a picture of a pen stroke, so the sheet has an image that the words
// must keep clear of. The card case in FillingProtocols is built by hand because it has no
// picture.
protocol::Signature Drawn() {
  return protocol::Signature{std::string(kPerson), "2026-03-08T11:00:00+01:00", "HMAC-SHA256", "",
                             protocol::fixtures::StrokePNG(120, 30)};
}

TEST(DocumentsLayoutTest, PatientAndBatchLabels) {
  // The lambdas below capture this by reference. That holds because ExpectSound calls them before
  // it returns and does not keep them.
  const auto now = label::fixtures::Now();
  ExpectSound({
      {"patient label", kLabelMargin,
       [&] { return Must(label::Patient(now, label::fixtures::SamplePatient())); }},
      {"patient label with a logo", kLabelMargin,
       [&] {
         label::PatientLabel l = label::fixtures::SamplePatient();
         l.logo = label::fixtures::Logo();
         return Must(label::Patient(now, l));
       }},
      {"patient label, long values", kLabelMargin,
       [&] { return Must(label::Patient(now, LongPatient())); }},
      {"patient label, long values without a logo", kLabelMargin,
       [&] {
         // The room a logo takes may change where the other texts go, so the long values are tried
         // with it and without it.
         label::PatientLabel l = LongPatient();
         l.logo = nullptr;
         return Must(label::Patient(now, l));
       }},
      {"batch label", kLabelMargin,
       [] { return Must(label::BatchProduction(label::fixtures::SampleBatch())); }},
      {"batch label of a flower, long values", kLabelMargin,
       [] { return Must(label::BatchProduction(LongBatchLabel(Kind::kFlower))); }},
      {"batch label of an extract, long values", kLabelMargin,
       [] { return Must(label::BatchProduction(LongBatchLabel(Kind::kExtract))); }},
  });
}

TEST(DocumentsLayoutTest, LabelsFittedToEveryLabelPaper) {
  namespace st = domain::stations;
  // Both labels are drawn once at their own size and then fitted to each of the five papers. If
  // drawing fails here, the failure is recorded before any case has a name.
  const std::string patient = Must(label::Patient(label::fixtures::Now(), LongPatient()));
  const std::string batch = Must(label::BatchProduction(LongBatchLabel(Kind::kFlower)));
  std::vector<Case> cases;
  for (const st::PaperSize paper :
       {st::PaperSize::kLabel36x89, st::PaperSize::kLabel59x102, st::PaperSize::kLabel104x159,
        st::PaperSize::kDhl100x150, st::PaperSize::kDhl104x210}) {
    const st::Millimetres mm = st::PaperMillimetres(paper);
    // Millimetres become points at 72 to the inch of 25.4 mm: a side of 89 mm gives 89 * 72 / 25.4
    // = 252.3 points.
    const double w = mm.width * 72 / 25.4;
    const double h = mm.height * 72 / 25.4;
    // The page keeps its proportions, so its margin shrinks with it.
    const double margin = kLabelMargin * std::min(w / label::kWidth, h / label::kHeight);
    for (const auto& [what, pdf] :
         {std::pair{"patient label", &patient}, {"batch label", &batch}}) {
      // The lambda copies the pointer, width and height, since these loop variables are gone when
      // ExpectSound runs it. The strings pointed to belong to the test body and outlive that call.
      cases.push_back({std::string(what) + " on " + std::string(st::String(paper)), margin,
                       [pdf, w, h] { return Must(pdf::FitPDFToMedia(*pdf, w, h, 0)); }});
    }
  }
  ExpectSound(cases);
}

TEST(DocumentsLayoutTest, FillingProtocols) {
  ExpectSound({
      {"unreleased", kA4Margin,
       [] {
         return protocol::Generate(protocol::fixtures::Weighed(), protocol::fixtures::Pharmacy());
       }},
      {"released with a drawn signature", kA4Margin,
       [] {
         protocol::Record r = protocol::fixtures::Weighed();
         r.signature = Drawn();
         return protocol::Generate(r, protocol::fixtures::Pharmacy());
       }},
      {"released with the card, no picture", kA4Margin,
       [] {
         protocol::Record r = protocol::fixtures::Weighed();
         // This signature names other methods than Drawn does and leaves its last field, the
         // picture, empty, so the sheet has to state the release in words alone.
         r.signature = protocol::Signature{std::string(kPerson), "2026-03-08T11:00:00+01:00",
                                           "ECDSA-SHA256", "qes-hba", ""};
         return protocol::Generate(r, protocol::fixtures::Pharmacy());
       }},
      {"unreleased, long values", kA4Margin,
       [] { return protocol::Generate(LongRecord(), LongProtocolOptions()); }},
      {"released, long values", kA4Margin,
       [] {
         protocol::Record r = LongRecord();
         r.signature = Drawn();
         return protocol::Generate(r, LongProtocolOptions());
       }},
      {"outside its tolerance, long values", kA4Margin,
       [] {
         protocol::Record r = LongRecord();
         // The deviation of 2'000 is twenty times the band of 100. The result is set by hand, not
         // computed: the masses in the items stay as LongRecord gives them, and only the check
         // says that the tolerance is exceeded.
         for (protocol::Item& item : r.items) {
           item.check = protocol::ToleranceCheck{.deviation = domain::weighing::Deviation(2'000),
                                                 .band = Mass(100),
                                                 .exceeded = true};
         }
         // The record has a check of its own beside those of its items. It repeats the first
         // item's, so both levels tell the same story.
         r.check = r.items.front().check;
         return protocol::Generate(r, LongProtocolOptions());
       }},
      {"blank form, long values", kA4Margin, [] { return LongBlankForm(2); }},
      {"blank form of eight positions, long values", kA4Margin, [] { return LongBlankForm(8); }},
      {"sample in a demonstration", kA4Margin,
       [] {
         // The record passed is empty, so what this sheet prints comes from the options and from
         // Generate itself. The instant is fixed because there is no record to take a date from.
         protocol::Options o = LongProtocolOptions();
         o.sample = true;
         o.demo = true;
         o.now = March7();
         return protocol::Generate(protocol::Record{}, o);
       }},
  });
}

// The number of weights drives the length of the document: it sets the package count, the total
// and the list of actual weights together. For 60 it gives 60 packages, a total of 600'000 and 60
// weights of 10'010.
batchportrait::Batch LongFlowerBatch(std::size_t weights) {
  batchportrait::Batch b;
  b.nr = std::string(kLongRun);
  b.charge = std::string(kLongBatch);
  b.name = std::string(kProduct);
  b.fill_weight = Mass(10'000);
  b.package_count = static_cast<std::int64_t>(weights);
  b.total_weight = Mass(10'000 * static_cast<std::int64_t>(weights));
  // The factor is text with a decimal comma here, while the extract run takes the number 1.04.
  b.correction_factor = "1,04";
  b.produced_at = "2026-03-07T09:30:00+01:00";
  b.usable_until = "2026-09-07";
  b.operator_name = std::string(kPerson);
  b.storage_location = "Tresor 2, Fach 14, links";
  b.scale = "Mettler Toledo XS205DU (SN 1234567890)";
  for (std::size_t i = 0; i < weights; ++i) b.actual_weights.push_back(Mass(10'010));
  b.signature = batchportrait::Signature{std::string(kPerson), "2026-03-08T11:00:00+01:00",
                                         batchportrait::SignatureKind::kInternalSignature,
                                         protocol::fixtures::StrokePNG(120, 30)};
  b.product_type = batchportrait::ProductTypeReference{"PL-2026-0417-001", "HA-2026-0417-001",
                                                       "PA-2026-0417-001", "2026-02-01"};
  return b;
}

// The extract counterpart of LongFlowerBatch, with a fixed count: 20 packages of 10'000 make the
// total of 200'000. It has no list of single weights, so its length does not vary between cases.
extract::Run LongExtractRun() {
  extract::Run r;
  r.nr = std::string(kLongRun);
  r.charge = std::string(kLongBatch);
  // The name and the target content hold letters outside ASCII, an umlaut and a Greek capital
  // delta, so encoding and width of such letters are tried as well.
  r.name = "Cannabisextrakt THC 25 (ölige Zubereitung, 10 ml)";
  r.route = "peroral";
  r.thc = "25";
  r.cbd = "1";
  r.target_content = "Δ9-THC 25 mg/ml, CBD 1 mg/ml";
  r.fill_weight = Mass(10'000);
  r.package_count = 20;
  r.total_weight = Mass(200'000);
  r.correction_factor = 1.04;
  r.produced_at = "2026-03-07T09:30:00+01:00";
  r.usable_until = "2026-09-07";
  r.operator_name = std::string(kPerson);
  r.release = extract::Release{std::string(kPerson), "2026-03-08T11:00:00+01:00", "HMAC-SHA256",
                               protocol::fixtures::StrokePNG(120, 30), ""};
  r.product_type = extract::ProductTypeReference{"PA-2026-0417-001", "2026-02-01"};
  return r;
}

// A flower run of ten packages as the pharmacy files it, also left as a
// picture in the build's screenshots folder (doc-batch-de.png).
batchportrait::Batch UsualFlowerBatch() {
  // Correction factor, storage location and product type are not set, so this run also covers a
  // protocol without them.
  batchportrait::Batch b;
  b.nr = "AH-2026-D07";
  b.charge = "CH-4711";
  b.name = "Amnesia Haze 22/1";
  b.fill_weight = Mass(5'000);
  b.package_count = 10;
  b.total_weight = Mass(50'000);
  b.produced_at = "2026-03-07T09:30:00+01:00";
  b.usable_until = "2026-09-07";
  b.operator_name = "Paula PTA";
  b.scale = "Mettler Toledo XS205DU";
  // One weight for each of the ten packages, scattered around the 5'000 of the filling. They sum
  // to 50'016, close to but not equal to the nominal total of 50'000.
  for (std::int64_t mg : {5'004, 4'998, 5'001, 5'010, 4'995, 5'002, 5'000, 5'006, 4'997, 5'003}) {
    b.actual_weights.push_back(Mass(mg));
  }
  b.signature = batchportrait::Signature{"Dr. Anna Apo", "2026-03-08T11:00:00+01:00",
                                         batchportrait::SignatureKind::kInternalSignature,
                                         protocol::fixtures::StrokePNG(120, 30)};
  return b;
}

TEST(DocumentsLayoutTest, BatchDocuments) {
  batchportrait::Options flower;
  flower.pharmacy = LongLetterhead();
  flower.pharmacist = std::string(kPerson);
  flower.clock = At(March7(), Berlin());
  extract::Options oil;
  oil.pharmacy = LongLetterhead();
  oil.pharmacist = std::string(kPerson);
  oil.document_number = "HA-2026-0417-001";
  oil.clock = At(March7(), Berlin());
  // The copy keeps the fixed clock of the flower options and replaces only the pharmacy and the
  // pharmacist.
  batchportrait::Options usual = flower;
  usual.pharmacy = {"Apotheke am Markt", "Marktplatz 1", "10115", "Berlin"};
  usual.pharmacist = "Dr. Anna Apo";
  // Drawn once and used twice, so the screenshot written at the end shows the same bytes that the
  // first case checks.
  const std::string picture = batchportrait::FlowerProductionProtocol(UsualFlowerBatch(), usual);
  ExpectSound({
      {"flower production protocol", kA4Margin, [&] { return picture; }},
      {"flower production protocol, one sheet", kA4Margin,
       [&] { return batchportrait::FlowerProductionProtocol(LongFlowerBatch(5), flower); }},
      {"flower production protocol, several sheets", kA4Margin,
       [&] { return batchportrait::FlowerProductionProtocol(LongFlowerBatch(60), flower); }},
      {"flower test protocol", kA4Margin,
       [&] { return batchportrait::FlowerTestProtocol(LongFlowerBatch(60), flower); }},
      {"extract production instruction", kA4Margin,
       [&] { return extract::ProductionInstruction(LongExtractRun(), oil); }},
      {"extract production protocol", kA4Margin,
       [&] { return extract::ProductionProtocol(LongExtractRun(), oil); }},
      {"extract test document", kA4Margin,
       [&] { return extract::TestDocument(LongExtractRun(), oil); }},
  });
  // This part runs even when a layout check above has failed, so a picture can still be had of a
  // faulty page.
  pdfwriter::fixtures::TempDir dir;
  const std::string out = std::string(KV_SCREENSHOTS) + "/doc-batch-de";
  pdfwriter::fixtures::Shell("mkdir -p '" + std::string(KV_SCREENSHOTS) + "'");
  // With -singlefile, pdftoppm renders one page and adds only ".png" to the name given, without a
  // page number. That is why the name in "out" has no ending. The single quotes let the paths hold
  // blanks.
  EXPECT_EQ(pdfwriter::fixtures::Shell("pdftoppm -r 150 -png -singlefile '" +
                                       dir.Write("batch.pdf", picture) + "' '" + out + "'")
                .status,
            0);
  std::cout << "screenshot: " << out << ".png\n";
}

TEST(DocumentsLayoutTest, ProductTypeDocuments) {
  std::vector<Case> cases;
  // Two states of release, two routes and three documents make twelve cases. Release and route are
  // part of each name, so that the dumps do not overwrite one another.
  for (const bool released : {false, true}) {
    for (const auto route :
         {domain::batchproduction::Route::kInhalation, domain::batchproduction::Route::kPeroral}) {
      producttype::Options o;
      o.pharmacy = LongLetterhead();
      o.pharmacist = std::string(kPerson);
      o.product_name = std::string(kProduct);
      o.profile.application_route = route;
      o.profile.thc = "25";
      o.profile.cbd = "1";
      o.total_grams = 200'000;
      o.document_number = "PL-2026-0417-001";
      o.created_on = "07.03.2026";
      // Only a released document gets an approval; an open one leaves the field at its default.
      // Its date, like created_on, is passed as finished text.
      if (released)
        o.approval = producttype::Approval{std::string(kPerson), "08.03.2026", true, true};
      const std::string what =
          std::string(released ? "released" : "open") +
          (route == domain::batchproduction::Route::kPeroral ? ", peroral" : ", inhaled");
      // The options are captured by value because "o" is made anew in each round and is gone
      // before ExpectSound calls the lambda.
      cases.push_back({"plausibility check, " + what, kA4Margin,
                       [o] { return producttype::PlausibilityCheck(o); }});
      cases.push_back({"production instruction, " + what, kA4Margin,
                       [o] { return producttype::ProductionInstruction(o); }});
      cases.push_back({"inspection instruction, " + what, kA4Margin,
                       [o] { return producttype::InspectionInstruction(o); }});
    }
  }
  ExpectSound(cases);
}

TEST(DocumentsLayoutTest, EverySpecimen) {
  std::vector<Case> cases;
  // The kinds are reached by number, and the bound is written out here: a kind numbered 13 would
  // go unchecked until the bound is raised.
  for (std::uint8_t n = 1; n <= 12; ++n) {
    const specimen::Kind kind{n};
    specimen::Options o;
    o.pharmacy = LongLetterhead();
    o.pharmacist = std::string(kPerson);
    o.clock = At(March7(), Berlin());
    cases.push_back(
        {specimen::String(kind), kA4Margin, [kind, o] { return Must(specimen::Render(kind, o)); }});
  }
  ExpectSound(cases);
}

TEST(DocumentsLayoutTest, TestPrintsCodesAndDrawnSheets) {
  std::vector<Case> cases;
  for (const domain::doctype::Type type : domain::doctype::Types()) {
    // Types that are not canonical are passed over; the list of types itself comes from doctype,
    // so a new canonical type is picked up without a change here.
    if (!type.Canonical()) continue;
    // The two label types get the narrow margin of 6 points; the other types are held to the 20
    // points of a full page.
    const bool small = type == domain::doctype::kLabel || type == domain::doctype::kShippingLabel;
    cases.push_back({"test print " + std::string(type.String()), small ? kLabelMargin : kA4Margin,
                     [type] { return Must(testprint::ForType(type, March7(), Berlin())); }});
  }
  // Both symbol pages get a long value, 20 characters each, since a longer content makes a wider
  // barcode or a denser code above its caption.
  cases.push_back({"barcode page", kSymbolPageMargin,
                   [] { return Must(code128::PDF("VD-2026-0417-0012345", false, 0, 0)); }});
  cases.push_back({"QR page", kSymbolPageMargin, [] {
                     return Must(qr::PDF(qr::BatchProductionPayload(kLongRun), 0, kLongRun));
                   }});
  cases.push_back({"demonstration prescription", kA4Margin, [] {
                     demorx::PrescriptionInput in;
                     in.order_reference = "VD-2026-0417-0012345";
                     in.patient_first_name = "Maximiliane Konstanze";
                     in.patient_last_name = "Hohenzollern-Sigmaringen";
                     in.source_name = std::string(kLongName);
                     in.date = "2026-03-07";
                     // Ten positions with the longest product name fill the prescription's table,
                     // where rows that wrap are the likeliest to meet.
                     for (int i = 0; i < 10; ++i) {
                       in.items.push_back({std::string(kProduct), std::int64_t{10}, "Blüten"});
                     }
                     return Must(demorx::Generate(in, Berlin()));
                   }});
  cases.push_back({"simulated carrier label with a three-line address", kLabelMargin, [] {
                     domain::shipping::CarrierRequest r;
                     r.order = "VD-2026-0417-0012345";
                     r.level = domain::shipping::ServiceLevel::kExpress;
                     r.weight_grams = 250;
                     r.has_recipient = true;
                     r.recipient.name = std::string(kPerson);
                     r.recipient.street = std::string(kStreet);
                     r.recipient.postal_code = std::string(kZip);
                     r.recipient.city = std::string(kCity);
                     return integrations::carrier::SimulatedLabelPDF(r, "00340434161234567890");
                   }});
  ExpectSound(cases);
}

}  // namespace
}  // namespace kalvento::documents::documentstest
