#pragma once

// The JSON answers of the print routes: a print job, a batch run and its
// progress, a page of the print log and the printer bench with the label
// legibility on each medium. Lists the views build are never null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/printing/batch.h"
#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/httpapi/printing/print_request.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi {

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

}  // namespace kalvento::httpapi
