#pragma once

// The print routes: preview and print every document kind of an order,
// print several orders at once and follow the run, read and reprint the
// print log, list the printers and their media, print a test page and tell
// whether printing is configured.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/printing/batch.h"
#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/error.h"
#include "internal/domain/printing/jobs.h"
#include "internal/domain/printing/service.h"
#include "internal/domain/printing/station_ports.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/stations/station_id.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/urlx/urlx.h"

// The JSON answers of the print routes: a print job, a batch run and its
// progress, a page of the print log and the printer bench with the label
// legibility on each medium (below). Lists the views build are never null.

// The pieces every route that can print a document shares: the calling
// station, the print flag of a query, the print intent of a request, the
// translation of print refusals into faults and the JSON view of a print
// job.
namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::printing {

// Whether, and how, a request asks for a document to be printed.
struct PrintIntent {
  // A printer chosen for a reprint; empty for the station's own plan.
  std::string reprint_printer;
  // GET or HEAD: such a request may not print.
  bool safe = false;
  bool print_requested = false;
};

// The station the request names (header X-Station-Id or the body's
// "stationId"), parsed. Answers the refusal itself: missing
// request.missing_parameter, malformed request.invalid_parameter, both
// with the parameter "stationId".
std::optional<domain::stations::StationID> PrintStationOf(httpx::ResponseWriter& w,
                                                          const httpx::Request& r);

// The parameter's first value, unchanged; empty when it is absent.
std::string PrintQueryValue(const urlx::Values& query, std::string_view name);

// True when the parameter is present and its first value is not empty.
bool PrintQueryFlag(const urlx::Values& query, std::string_view name);

PrintIntent PrintIntentOf(const httpx::Request& r, bool print_flag);
// The same intent as the print service takes it.
domain::printing::Intent PrintServiceIntent(const PrintIntent& intent);

// The body of a document request. GET and HEAD take doctype, orderNumber,
// blank and itemIndex from the query.
struct PrintDocumentBody {
  bool existing_label_only = false;
  std::string service_level;
  std::string doctype;
  std::string order_number;
  std::string printer;
  std::int64_t copies = 0;
  std::optional<std::int64_t> item_index;
  std::map<std::string, std::string> charges;
  bool blank = false;
  // Read by the station context, not here.
  std::string station_id;

  static const jsonx::Fields<PrintDocumentBody>& JsonFields();
};

struct PrintBatchDocumentBody {
  std::string doctype;
  std::int64_t copies = 0;

  static const jsonx::Fields<PrintBatchDocumentBody>& JsonFields();
};

struct PrintBatchBody {
  std::string service_level;
  std::vector<std::string> order_numbers;
  std::string channel;
  std::vector<PrintBatchDocumentBody> documents;
  std::string station_id;
  std::string run_id;

  static const jsonx::Fields<PrintBatchBody>& JsonFields();
};

// The parsers below answer their refusal themselves and give nothing; the
// caller then stops.

// The station as PrintStationOf, but a request without one gives the empty
// station.
std::optional<domain::stations::StationID> OptionalPrintStationOf(httpx::ResponseWriter& w,
                                                                  const httpx::Request& r);
// The query's itemIndex, trimmed: empty is no index, otherwise a decimal
// integer of at least 0 (else request.invalid_parameter "itemIndex").
std::optional<std::optional<std::int64_t>> PrintItemIndexOf(httpx::ResponseWriter& w,
                                                            const httpx::Request& r);
std::optional<PrintDocumentBody> PrintBodyOf(httpx::ResponseWriter& w, httpx::Request& r);
std::optional<domain::printing::Request> PrintRequestOf(httpx::ResponseWriter& w,
                                                        httpx::Request& r);
std::optional<domain::printing::BatchRequest> PrintBatchRequestOf(httpx::ResponseWriter& w,
                                                                  const httpx::Request& r,
                                                                  const PrintBatchBody& body);
// limit (above 0 when given, 0 when absent), after and onlyFailed.
std::optional<domain::printing::LogQuery> PrintLogQueryOf(httpx::ResponseWriter& w,
                                                          const httpx::Request& r);

// The document as an inline PDF named after it, status 200.
void PrintWritePDF(httpx::ResponseWriter& w, const domain::printing::Document& document);

// internal.unavailable.
void PrintUnavailable(httpx::ResponseWriter& w);
// request.missing_parameter naming the parameter.
errs::Error PrintMissingParameter(std::string_view name);
// request.invalid_parameter naming the parameter, with the cause (never
// sent) when there is one.
errs::Error InvalidPrintParameter(std::string_view name, const errs::Error& cause = {});

// The facts of a refusal as fault parameters; none when it has none or the
// registry refuses them. Printer and media names over 200 bytes are cut.
std::optional<apperr::Params> PrintFaultParams(const domain::printing::Error& refusal);

// No error stays none; a fault passes unchanged; a print refusal becomes the
// fault of its code with the refusal's facts as parameters (printer, media,
// paper sizes, document, min and max, reason) and the refusal as cause;
// anything else goes through the shipping translation.
errs::Error PrintFault(const errs::Error& err);

// A print job as the routes answer it.
struct PrintJobView {
  std::string doctype;
  std::string order_number;
  std::string printer;
  std::int64_t copies = 0;
  bool printed = false;
  bool pending = false;
  bool deduplicated = false;
  bool simulated = false;

  static const jsonx::Fields<PrintJobView>& JsonFields();
};

}  // namespace kalvento::httpapi::printing

namespace kalvento::httpapi::printing {

// Whether printing is configured and simulated, fixed when the routes are
// built.
struct PrintSeam {
  bool configured = false;
  bool simulated = false;
};

struct PrintSeamView {
  bool ok = true;
  bool configured = false;
  bool simulated = false;

  static const jsonx::Fields<PrintSeamView>& JsonFields();
};

// The job view of a print of that kind and order.
PrintJobView PrintOutcomeView(domain::doctype::Type doc, std::string order,
                              const domain::printing::Outcome& outcome);

struct PrintBatchDocumentView {
  std::optional<apperr::Params> params;
  std::string doctype;
  std::int64_t copies = 0;
  bool ok = false;
  bool printed = false;
  std::string code;

  static const jsonx::Fields<PrintBatchDocumentView>& JsonFields();
};

struct PrintBatchOrderView {
  std::string order_number;
  std::string code;
  std::vector<PrintBatchDocumentView> documents;

  static const jsonx::Fields<PrintBatchOrderView>& JsonFields();
};

struct PrintBatchView {
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::int64_t partial = 0;
  std::int64_t failed = 0;
  std::int64_t pending = 0;
  bool simulated = false;
  std::vector<PrintBatchOrderView> results;

  static const jsonx::Fields<PrintBatchView>& JsonFields();
};

// A document's code and parameters: the outcome's own, replaced by the
// fault its failure translates into when it translates into one.
PrintBatchDocumentView PrintBatchDocumentViewOf(const domain::printing::DocumentOutcome& outcome);
PrintBatchView PrintBatchViewOf(const domain::printing::BatchRun& run);

struct PrintBatchProgressView {
  std::string run_id;
  bool running = false;
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::string current;

  static const jsonx::Fields<PrintBatchProgressView>& JsonFields();
};

struct PrintLogSummaryView {
  std::int64_t total = 0;
  std::int64_t ok = 0;
  std::int64_t failed = 0;

  static const jsonx::Fields<PrintLogSummaryView>& JsonFields();
};

struct PrintLogEntryView {
  std::string id;
  clock::Instant at{};
  std::string order_number;
  std::string doctype;
  std::string printer;
  std::string station;
  std::int64_t copies = 0;
  std::optional<std::int64_t> item_index;
  std::optional<std::map<std::string, std::string>> charges;
  bool ok = false;
  // A simulator took the job: it succeeded without paper.
  bool simulated = false;
  std::string device_message;

  static const jsonx::Fields<PrintLogEntryView>& JsonFields();
};

struct PrintLogView {
  PrintLogSummaryView summary;
  std::vector<PrintLogEntryView> entries;
  std::string next_cursor;

  static const jsonx::Fields<PrintLogView>& JsonFields();
};

PrintLogView PrintLogViewOf(const domain::printing::LogPage& page);

// The legibility of a label on one paper under one scale mode.
struct PrintLegibilityView {
  std::string paper;
  std::string scale;
  bool driver_decides = false;
  double factor = 0;
  double smallest_type_pt = 0;
  bool fits_at_actual_size = false;
  double document_width_mm = 0;
  double document_height_mm = 0;
  double paper_width_mm = 0;
  double paper_height_mm = 0;
  double floor_pt = 0;
  bool legible = false;

  static const jsonx::Fields<PrintLegibilityView>& JsonFields();
};

PrintLegibilityView PrintLegibilityViewOf(std::string paper, domain::stations::PrintScale scale,
                                          const domain::printing::Legibility& legibility);

struct PrinterMediaView {
  std::vector<PrintLegibilityView> label_legibility;
  std::string name;
  double width_mm = 0;
  double height_mm = 0;

  static const jsonx::Fields<PrinterMediaView>& JsonFields();
};

struct PrinterCapabilitiesView {
  std::vector<PrinterMediaView> media;
  std::string default_media;
  std::vector<std::string> ready_media;
  std::vector<std::string> scaling;

  static const jsonx::Fields<PrinterCapabilitiesView>& JsonFields();
};

// Each supported medium with the label's legibility under every scale mode
// that yields one; none without capabilities.
std::optional<PrinterCapabilitiesView> PrinterCapabilitiesViewOf(
    const std::optional<domain::printing::PrinterCapabilities>& capabilities);

struct PrinterView {
  std::optional<PrinterCapabilitiesView> capabilities;
  std::string name;
  bool is_default = false;
  std::string model;
  std::optional<PrinterMediaView> media;

  static const jsonx::Fields<PrinterView>& JsonFields();
};

struct PrintBenchAssignmentView {
  std::string doctype;
  std::string printer;
  bool known = false;

  static const jsonx::Fields<PrintBenchAssignmentView>& JsonFields();
};

struct PrintBenchView {
  bool ok = true;
  bool configured = false;
  bool reachable = false;
  bool simulated = false;
  bool partial = false;
  std::string problem;
  std::vector<PrinterView> printers;
  std::string station_id;
  std::vector<PrintBenchAssignmentView> assignments;

  static const jsonx::Fields<PrintBenchView>& JsonFields();
};

PrintBenchView PrintBenchViewOf(const PrintSeam& seam,
                                const domain::printing::StationPrinters& bench);

}  // namespace kalvento::httpapi::printing

// Print profiles as the workstation's routes read and answer them: the
// decoding of print settings from a JSON body into stations' profiles, and
// the views of a profile with the choices the user interface offers (the
// document kinds with their paper defaults, allowed papers and label
// legibility, and the paper, scale and orientation names).
namespace kalvento::httpapi::printing {

// One print setting as the client sends it. Absent and null names mean the
// value 0 of their vocabulary; "copies" is accepted and never looked at.
struct PrintConfigBody {
  std::string device_media{};
  std::string printer{};
  std::optional<std::string> paper{};
  jsonx::Value copies{};
  std::optional<std::string> scale{};
  std::optional<std::string> orientation{};

  static const jsonx::Fields<PrintConfigBody>& JsonFields();
};

// The setting decoded: the paper, then the scale, then the orientation must
// be names of their vocabulary, else request.invalid_parameter with the
// member as parameter (the parse error only as cause).
errs::Result<domain::stations::PrintConfig> PrintConfigOf(const PrintConfigBody& body);

// One station's profile as submitted.
struct PrintProfileInput {
  std::string station{};
  PrintConfigBody default_config{};
  // Profile document name to setting; absent for none.
  std::optional<std::map<std::string, PrintConfigBody>> documents{};
};

// The profiles by station, decoded in list order; the first refusal
// (request.invalid_parameter "station" for an invalid or repeated station,
// "documents" for a key that is no profile document, or the setting's)
// ends the decoding.
errs::Result<std::map<domain::stations::StationID, domain::stations::PrintProfile>> PrintProfilesOf(
    std::span<const PrintProfileInput> inputs);

struct PrintConfigView {
  std::string device_media;  // left out when empty
  std::string printer;
  std::string paper;
  std::string scale;
  std::string orientation;

  static const jsonx::Fields<PrintConfigView>& JsonFields();
};

struct PrintProfileView {
  std::string station;
  PrintConfigView default_config;
  // Keys in byte order; {} without per-document settings.
  std::map<std::string, PrintConfigView> documents;

  static const jsonx::Fields<PrintProfileView>& JsonFields();
};

struct PrintDocumentView {
  std::string key;
  // What the document resolves to under an empty profile.
  std::string paper;
  std::string scale;
  std::vector<std::string> papers;              // left out when empty
  std::vector<PrintLegibilityView> legibility;  // left out when empty

  static const jsonx::Fields<PrintDocumentView>& JsonFields();
};

// Everything a profile editor offers.
struct PrintAssignmentView {
  // By station identifier, ascending.
  std::vector<PrintProfileView> profiles;
  // The six profile documents in display order.
  std::vector<PrintDocumentView> documents;
  // Every paper size name, the empty name (none) first.
  std::vector<std::string> paper_sizes;
  std::vector<std::string> scales;
  std::vector<std::string> orientations;
};

PrintProfileView PrintProfileViewOf(const domain::stations::StationID& station,
                                    const domain::stations::PrintProfile& profile);
PrintDocumentView PrintDocumentViewOf(domain::stations::Document doc);
// For each allowed paper of the document and each scale mode, the label
// legibility where the print orchestration rates one; none for a document
// without allowed papers.
std::vector<PrintLegibilityView> PrintLegibilityViewOf(domain::stations::Document doc);
PrintAssignmentView PrintAssignmentViewOf(
    const std::map<domain::stations::StationID, domain::stations::PrintProfile>& profiles);

}  // namespace kalvento::httpapi::printing

// What the print routes reach: the print service, the test printer of the
// stations' printers and whether printing is simulated.
namespace kalvento::httpapi::printing {

struct PrintingDeps {
  // Absent when printing is not wired.
  std::shared_ptr<const domain::printing::Service> service;
  // The test pages; absent without a service.
  std::shared_ptr<domain::printing::TestPrinter> test_printer;
  // A device exists and it is the simulated printer.
  bool simulated = false;
};

}  // namespace kalvento::httpapi::printing

namespace kalvento::httpapi::printing {

// The print jobs of the routes (domain/printing/jobs.h).
using PrintJobs = domain::printing::PrintJobs;

// Which printer each document kind of a station goes to (the printing's
// own port).
using PrintBenchSource = domain::printing::PrintBenchSource;

// Read-only once mounted. A route whose service is absent answers
// internal.unavailable; the status route needs none.
struct PrintDeps {
  // Test pages.
  std::shared_ptr<domain::printing::TestPrinter> tests;
  // Documents, batches, their progress, reprints and specimens.
  std::shared_ptr<const PrintJobs> printer;
  // The print log.
  std::shared_ptr<const domain::printing::Service> history;
  // Printers and their media.
  std::shared_ptr<PrintBenchSource> bench;
  PrintSeam seam;
};

// The print service in all three roles; configured when there is one.
PrintDeps PrintDepsOf(const PrintingDeps& printing);

void RegisterPrint(chain::APIMux& mux, PrintDeps deps);

// The route bodies, for the handlers that answer some of the print routes
// themselves.
using PrintDepsPtr = std::shared_ptr<const PrintDeps>;
httpx::Handler HandlePrintStatus(PrintDepsPtr deps);
httpx::Handler HandlePrintPrinters(PrintDepsPtr deps);
httpx::Handler HandlePrinterTest(PrintDepsPtr deps);
httpx::Handler HandlePrintDocuments(PrintDepsPtr deps);
httpx::Handler HandlePrintBatch(PrintDepsPtr deps);
httpx::Handler HandlePrintProgress(PrintDepsPtr deps);
httpx::Handler HandlePrintReprint(PrintDepsPtr deps);

}  // namespace kalvento::httpapi::printing
