#include "internal/httpapi/printing/print_routes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "date/tz.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/domain/printing/printing_test_support.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/routes_test_support.h"

namespace kalvento::httpapi::printing {
namespace {

namespace printing = domain::printing;
namespace printtest = domain::printing::printtest;
using documents::pdfwriter::fixtures::PdfInfo;

// Shared by both ends: SetUp stores it in the options and At sends it with each call, so the two
// cannot drift apart.
constexpr std::string_view kDeviceToken = "print-routes-device-token";

// An empty page is enough, because the tests read nothing but the page count back. PDF units are
// 1/72 inch, so 252 by 102 is about 88.9 by 36 mm.
std::string OnePage() {
  return documents::pdfwriter::AssembleSinglePage(
      {.media_box = "0 0 252 102", .resources = "", .content = "", .objects = {}});
}

// A renderer whose documents are real one-page PDF files.
class PdfRenderer final : public printing::Renderer {
 public:
  // Stores the request before answering and never fails, so a test can check what the service
  // resolved. The order ends up in the document name: A-1 gives doc-A-1.
  errs::Result<printing::Document> Render(const ctx::Context&, const tenant::ID&,
                                          const printing::Request& request) override {
    requests.push_back(request);
    return printing::Document{
        .name = "doc-" + request.order, .format = "application/pdf", .bytes = OnePage()};
  }
  // In call order, with previews and prints mixed, since SetUp installs the same renderer for
  // both. The last element is the most recent call.
  std::vector<printing::Request> requests;
};

// Signed-in admin with a working print service. Tests reach the device, the log and the renderer
// through the members below.
class ApiAdminPrintTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the code below would run on a half-built fixture.
    if (IsSkipped() || HasFatalFailure()) return;
    printing::Dependencies deps = rig_.Deps();
    // The dependencies get a raw pointer; the renderer_ member owns the object and keeps it alive
    // while the test runs.
    deps.renderer = renderer_.get();
    deps.preview_renderer = renderer_.get();
    auto service = std::make_shared<const printing::Service>(printing::New(deps).value());
    f_.options.printing.service = service;
    // Test pages do not pass through renderer_: this callback ignores kind, time and zone and
    // returns the blank page. locate_zone throws when the time zone database has no such zone.
    f_.options.printing.test_printer = service->TestPrinter(
        date::locate_zone("Europe/Berlin"),
        [](domain::doctype::Type, clock::Instant,
           const date::time_zone*) -> errs::Result<std::string> { return OnePage(); });
    f_.options.device_token = std::string(kDeviceToken);
    CompleteDemo();
    // This is what signs the calls in. The test that clears cookie_ gets 401 although the device
    // token is still sent.
    cookie_ = f_.Token(authz::Role::kAdmin, nord_);
  }

  // With station set to false the station header is left out, so the route has to take the station
  // from the body or do without. A missing body is nullopt, which differs from an empty string.
  fixtures::Served At(std::string method, std::string_view target,
                      std::optional<std::string> body = {}, bool station = true) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (station) headers.emplace_back("X-Station-Id", "s1");
    headers.emplace_back(chain::kDeviceTokenHeader, kDeviceToken);
    return Call(std::move(method), target, std::move(body), std::move(headers));
  }
  // Folds status, code and the parameter, where the fault names one, into a single line, for
  // example "400 request.invalid_parameter itemIndex". One comparison then covers all three.
  static std::string Fault(const fixtures::Served& s) {
    return fixtures::FaultOf(s.status, s.body);
  }

  // Supplies the dependencies in SetUp and stays reachable afterwards: tests count device->jobs,
  // read log->queries and replace device->inventory.
  printtest::Rig rig_;
  std::shared_ptr<PdfRenderer> renderer_ = std::make_shared<PdfRenderer>();
};

TEST_F(ApiAdminPrintTest, DocumentsAnswerThePdfAndPrintOnlyOnPost) {
  // An itemIndex without a value counts as not given. Values such as -1 or zwei are refused in the
  // next test.
  const fixtures::Served preview =
      At("GET", "/api/v1/print/documents?doctype=label&orderNumber=A-1&itemIndex=");
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.header.Get("Content-Type"), "application/pdf");
  EXPECT_EQ(PdfInfo(preview.body, "Pages"), "1");
  EXPECT_TRUE(rig_.device->jobs.empty()) << "a preview reaches no printer";

  // A GET must stay free of side effects, so the print flag turns it into a 405 instead of being
  // ignored. The Allow header still lists GET, because the same path without the flag answers one.
  const fixtures::Served refused =
      At("GET", "/api/v1/print/documents?doctype=label&orderNumber=A-1&print=1");
  EXPECT_EQ(Fault(refused), "405 request.method_not_allowed");
  EXPECT_EQ(refused.header.Get("Allow"), "GET, HEAD, POST");

  // The flag counts as set by any text, so print=no prints as well. The order number loses its
  // outer blanks before it is used, which is why the answer shows "A-1".
  const fixtures::Served printed = At("POST", "/api/v1/print/documents?print=no",
                                      R"({"doctype":"label","orderNumber":" A-1 "})");
  EXPECT_EQ(printed.body,
            R"({"doctype":"label","orderNumber":"A-1","printer":"Label-1","copies":1,)"
            R"("printed":true,"pending":false,"deduplicated":false,"simulated":false})"
            "\n");
  // Exactly one job so far: neither the preview nor the refused GET added any. The later check
  // compares against this count.
  ASSERT_EQ(rig_.device->jobs.size(), 1u);

  // Without the flag a POST answers the PDF; the station comes from the
  // body when no header names one.
  const fixtures::Served pdf =
      At("POST", "/api/v1/print/documents",
         R"({"doctype":"protocol","orderNumber":"A-2","stationId":"s1","itemIndex":null})", false);
  ASSERT_EQ(pdf.status, 200) << pdf.body;
  EXPECT_EQ(PdfInfo(pdf.body, "Pages"), "1");
  // Still the one job from the POST above, so answering the PDF printed nothing.
  EXPECT_EQ(rig_.device->jobs.size(), 1u);
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // rendered.
  ASSERT_FALSE(renderer_->requests.empty());
  EXPECT_EQ(renderer_->requests.back().station.String(), "s1");
}

// Walks a table of bad requests through the routes. A want that ends in a name also proves that
// the fault points at the right parameter.
TEST_F(ApiAdminPrintTest, RequestsThatCannotBeReadAreRefusedWithTheirParameter) {
  struct Case {
    std::string method, target, body, want;
  };
  // Blank input is treated as missing: %20%20 decodes to two blanks and gives missing_parameter,
  // while text that cannot be understood gives invalid_parameter. The unknown body key x is
  // refused without a parameter name. Copies of 21 can be read but break a rule, hence 422 instead
  // of 400. The kinds qr and product-type-document are refused for test pages.
  const std::vector<Case> cases{
      {"GET", "/api/v1/print/documents?doctype=label&orderNumber=A&itemIndex=-1", "",
       "400 request.invalid_parameter itemIndex"},
      {"GET", "/api/v1/print/documents?doctype=label&orderNumber=A&itemIndex=zwei", "",
       "400 request.invalid_parameter itemIndex"},
      {"GET", "/api/v1/print/documents?doctype=label&orderNumber=%20%20", "",
       "400 request.missing_parameter orderNumber"},
      {"GET", "/api/v1/print/documents?doctype=etikett&orderNumber=A", "",
       "400 request.invalid_parameter doctype"},
      {"POST", "/api/v1/print/documents", R"({"doctype":"label","orderNumber":"A","x":1})",
       "400 request.invalid_parameter"},
      {"POST", "/api/v1/print/documents?print=1",
       R"({"doctype":"label","orderNumber":"A","copies":21})", "422 validation.out_of_range"},
      {"POST", "/api/v1/print/batch",
       R"({"orderNumbers":["A"],"channel":"unbekannt","documents":[{"doctype":"label"}]})",
       "400 request.invalid_parameter channel"},
      {"POST", "/api/v1/print/batch",
       R"({"orderNumbers":["A"],"channel":"versand","serviceLevel":"eilig"})",
       "400 request.invalid_parameter serviceLevel"},
      {"GET", "/api/v1/print/log?limit=0", "", "400 request.invalid_parameter limit"},
      {"GET", "/api/v1/print/log?limit=viele", "", "400 request.invalid_parameter limit"},
      {"GET", "/api/v1/print/test?doctype=qr", "", "400 request.invalid_parameter doctype"},
      {"POST", "/api/v1/print/test", R"({"doctype":"product-type-document"})",
       "400 request.invalid_parameter doctype"},
      {"POST", "/api/v1/print/log/%20/reprint", "", "400 request.missing_parameter entryId"},
  };
  for (const Case& c : cases) {
    // An empty body in the table means that no body is sent at all, as opposed to sending an empty
    // one.
    const fixtures::Served s =
        At(c.method, c.target, c.body.empty() ? std::nullopt : std::optional(c.body));
    EXPECT_EQ(Fault(s), c.want) << c.method << " " << c.target;
  }
  // Kept out of the table because it needs the call without a station header. A GET has no body to
  // fall back on, so the station is missing.
  EXPECT_EQ(Fault(At("GET", "/api/v1/print/documents?doctype=label&orderNumber=A", {}, false)),
            "400 request.missing_parameter stationId");
  // Covers the whole table, including the POST cases that ask for a print: a refused request
  // leaves no job behind.
  EXPECT_TRUE(rig_.device->jobs.empty());
}

TEST_F(ApiAdminPrintTest, TheLogPassesItsQueryAndAnswersEmptyListsAsArrays) {
  EXPECT_EQ(At("GET", "/api/v1/print/log").body,
            R"({"summary":{"total":0,"ok":0,"failed":0},"entries":[],"nextCursor":""})"
            "\n");
  // The blanks are encoded as %20, so limit arrives as " 5 " and after as " 3". The checks below
  // expect 5 and "3", so both are trimmed before use.
  EXPECT_EQ(At("GET", "/api/v1/print/log?onlyFailed=false&limit=%205%20&after=%203").status, 200);
  // Stops the test before the indexing below if one of the two calls did not reach the log.
  ASSERT_EQ(rig_.log->queries.size(), 2u);
  EXPECT_EQ(rig_.log->queries[0].limit, 0) << "no limit leaves the log's own page size";
  EXPECT_FALSE(rig_.log->queries[0].only_failed);
  EXPECT_EQ(rig_.log->queries[1].limit, 5);
  EXPECT_EQ(rig_.log->queries[1].after, "3");
  EXPECT_TRUE(rig_.log->queries[1].only_failed) << "any non-empty value sets the flag";

  // A batch: a blank order number is passed on as an empty one, which the
  // run refuses instead of quietly dropping it.
  const std::string kinds = R"("channel":"abholung","documents":[{"doctype":"label","copies":1}],)";
  EXPECT_EQ(Fault(At("POST", "/api/v1/print/batch",
                     R"({"orderNumbers":["A-1","  "],)" + kinds + R"("runId":"r1"})")),
            "422 validation.required");
  // Both the order number and the run id carry blanks here; the run is looked up below as plain
  // r1.
  const fixtures::Served batch = At("POST", "/api/v1/print/batch",
                                    R"({"orderNumbers":[" A-1 "],)" + kinds + R"("runId":" r1 "})");
  // One order with one printed label counts as total 1 and completed 1. The code and params keys
  // are absent because empty ones are left out.
  EXPECT_EQ(batch.body,
            R"({"total":1,"completed":1,"partial":0,"failed":0,"pending":0,"simulated":false,)"
            R"("results":[{"orderNumber":"A-1","documents":[{"doctype":"label","copies":1,)"
            R"("ok":true,"printed":true}]}]})"
            "\n");
  // Asking for a run that is not in progress is no fault: the id is echoed with zero counts and
  // running false.
  EXPECT_EQ(At("GET", "/api/v1/print/batch/r1").body,
            R"({"runId":"r1","running":false,"total":0,"done":0,"current":""})"
            "\n")
      << "a finished run is no longer on the board";
}

TEST_F(ApiAdminPrintTest, WithoutAServiceOnlyTheStatusAnswers) {
  // Clears the service and the test printer together. The options are replaced after SetUp has
  // used them, so Rebuild is needed for the routes to see the change.
  f_.options.printing = {};
  Rebuild();
  EXPECT_EQ(At("GET", "/api/v1/print/status").body,
            R"({"ok":true,"configured":false,"simulated":false})"
            "\n");
  // Each of these needs the service, and the fault must be 503 rather than an empty list, so that
  // a caller can tell "not available" from "nothing there".
  for (const char* target : {"/api/v1/print/printers", "/api/v1/print/log",
                             "/api/v1/print/documents?doctype=label&orderNumber=A",
                             "/api/v1/print/test?doctype=label", "/api/v1/print/batch/r1"}) {
    EXPECT_EQ(Fault(At("GET", target)), "503 internal.unavailable") << target;
  }
  // The status answers without a service, but not without a login.
  cookie_.clear();
  EXPECT_EQ(Fault(At("GET", "/api/v1/print/status")), "401 auth.required");
}

TEST_F(ApiAdminPrintTest, ThePrintersShowWhatTheDeviceReports) {
  // The inventory says configured false while the answer below says true, because the view
  // combines it with the routes' own setting by a logical or. The first printer has no
  // capabilities and no medium, the second has empty capabilities, and the two must look different
  // in the JSON.
  rig_.device->inventory = printing::Inventory{
      .configured = false,
      .reachable = true,
      .simulated = false,
      .partial = false,
      .problem = "",
      .printers = {{.capabilities = std::nullopt, .name = "Label-1"},
                   {.capabilities = printing::PrinterCapabilities{},
                    .name = "Office",
                    .is_default = true,
                    .model = "M",
                    .media = {.name = "A4", .width_mm = 210, .height_mm = 297}}}};
  // Sent without a station, which the bench accepts: stationId and assignments come back empty.
  // Only the start of the body is compared, so keys after assignments are not covered.
  const fixtures::Served bench = At("GET", "/api/v1/print/printers", {}, false);
  EXPECT_TRUE(bench.body.starts_with(
      R"({"ok":true,"configured":true,"reachable":true,"simulated":false,"partial":false,)"
      R"("printers":[{"name":"Label-1","default":false,"model":""},)"
      R"({"capabilities":{"media":[],"defaultMedia":"","readyMedia":[],"scaling":[]},)"
      R"("name":"Office","default":true,"model":"M",)"
      R"("media":{"name":"A4","widthMm":210,"heightMm":297}}],"stationId":"","assignments":[])"))
      << bench.body;
}

// The path picks its action by method alone and needs no print flag, unlike the documents path.
TEST_F(ApiAdminPrintTest, TestPagesPrintOnPostAndPreviewOnGet) {
  const fixtures::Served page = At("GET", "/api/v1/print/test?doctype=invoice");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(PdfInfo(page.body, "Pages"), "1");
  // A test page belongs to no order, so orderNumber is empty, while printer and copies are filled
  // in as for a normal job.
  const fixtures::Served printed = At("POST", "/api/v1/print/test", R"({"doctype":"label"})");
  EXPECT_EQ(printed.body,
            R"({"doctype":"label","orderNumber":"","printer":"Label-1","copies":1,)"
            R"("printed":true,"pending":false,"deduplicated":false,"simulated":false})"
            "\n");
}

TEST(ApiAdminPrintFaultTest, LongDeviceNamesAreCutAtWholeCharacters) {
  struct Case {
    std::string printer, want;
  };
  // The limit is 200 bytes, not characters. The ellipsis takes 3 bytes in UTF-8, so 300 letters
  // become 197 plus 3, while exactly 200 stay untouched. With 2-byte characters a 99th would reach
  // byte 198, so 98 are kept and the result is 199 bytes long.
  const std::vector<Case> cases{
      {std::string(300, 'a'), std::string(197, 'a') + "\u2026"},
      {std::string(200, 'a'), std::string(200, 'a')},
      // 2-byte characters: 196 bytes of whole characters fit under 197.
      {[] {
         std::string s;
         for (int i = 0; i < 150; ++i) s += "\u00e4";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 98; ++i) s += "\u00e4";
         return s + "\u2026";
       }()},
  };
  for (const Case& c : cases) {
    printing::Error refusal;
    refusal.code = apperr::Code("print.paper_mismatch");
    refusal.paper_mismatch = printing::PaperMismatch{.printer = c.printer, .media = "A4"};
    const std::optional<apperr::Params> params = PrintFaultParams(refusal);
    // The pointer and the optional are checked with ASSERT because the lines after them
    // dereference both.
    ASSERT_TRUE(params.has_value());
    const apperr::ParamValue* printer = params->Find("printer");
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(std::get<std::string>(*printer), c.want);
  }
}

TEST(ApiAdminPrintViewTest, BatchResultsCarryTheirFaultAndEmptyRunsAnswerEmptyLists) {
  // A run without orders must still encode results as [] and not as null.
  EXPECT_EQ(jsonx::Encode(PrintBatchViewOf(printing::BatchRun{.simulated = true})).value(),
            R"({"total":0,"completed":0,"partial":0,"failed":0,"pending":0,"simulated":true,)"
            R"("results":[]})");

  printing::Error refusal;
  refusal.code = apperr::Code("print.paper_mismatch");
  refusal.paper_mismatch = printing::PaperMismatch{.printer = "Label-1",
                                                   .media = "roll-62",
                                                   .expected_width_mm = 36,
                                                   .expected_height_mm = 89,
                                                   .actual_width_mm = 62,
                                                   .actual_height_mm = 100};
  // The summary is left at its defaults, so the JSON shows failed 0 beside a failed document: the
  // view copies the counts and does not recount them.
  printing::BatchRun run;
  // With failure empty, code and params must come from the outcome itself, here from code and
  // fault.
  run.orders.push_back(printing::OrderOutcome{
      .order = "A-1",
      .code = "",
      .documents = {printing::DocumentOutcome{.failure = {},
                                              .fault = refusal,
                                              .doc = domain::doctype::kLabel,
                                              .copies = 1,
                                              .ok = false,
                                              .printed = false,
                                              .code = "print.paper_mismatch"}}});
  EXPECT_EQ(jsonx::Encode(PrintBatchViewOf(run)).value(),
            R"({"total":0,"completed":0,"partial":0,"failed":0,"pending":0,"simulated":false,)"
            R"("results":[{"orderNumber":"A-1","documents":[{"params":{"actualHeight":100,)"
            R"("actualWidth":62,"expectedHeight":89,"expectedWidth":36,"media":"roll-62",)"
            R"("printer":"Label-1"},"doctype":"label","copies":1,"ok":false,"printed":false,)"
            R"("code":"print.paper_mismatch"}]}]})");
}

TEST(ApiAdminPrintViewTest, EachMediumWithASizeCarriesTheLabelLegibility) {
  // One medium with a size and one without, so that both outcomes of the legibility lookup are
  // covered.
  const std::optional<PrinterCapabilitiesView> view = PrinterCapabilitiesViewOf(
      printing::PrinterCapabilities{.media = {{.name = "36x89", .width_mm = 36, .height_mm = 89},
                                              {.name = "custom", .width_mm = 0, .height_mm = 0}},
                                    .default_media = "36x89",
                                    .ready_media = {},
                                    .scaling = {}});
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->media.size(), 2u);
  const std::vector<PrintLegibilityView>& entries = view->media[0].label_legibility;
  ASSERT_EQ(entries.size(), 4u);
  std::vector<std::string> scales;
  for (const PrintLegibilityView& e : entries) scales.push_back(e.scale);
  // The order is part of the answer and follows the scale list in the views, not any sorting.
  EXPECT_EQ(scales, (std::vector<std::string>{"printerDefault", "noscale", "fit", "shrink"}));
  // When the driver decides the scaling, factor and smallestTypePt stay 0 and legible is false,
  // yet the document and paper sizes are still reported.
  EXPECT_EQ(jsonx::Encode(entries[0]).value(),
            R"({"paper":"36x89","scale":"printerDefault","driverDecides":true,"factor":0,)"
            R"("smallestTypePt":0,"fitsAtActualSize":false,"documentWidthMm":148.17,)"
            R"("documentHeightMm":52.92,"paperWidthMm":36,"paperHeightMm":89,"floorPt":6,)"
            R"("legible":false})");
  // A medium of 0 by 0 yields no legibility, and the empty list drops its key altogether.
  EXPECT_EQ(jsonx::Encode(view->media[1]).value(), R"({"name":"custom","widthMm":0,"heightMm":0})");
  EXPECT_FALSE(PrinterCapabilitiesViewOf(std::nullopt).has_value());
}

}  // namespace
}  // namespace kalvento::httpapi::printing
