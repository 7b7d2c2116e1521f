#pragma once

// The pieces every route that can print a document shares: the calling
// station, the print flag of a query, the print intent of a request, the
// translation of print refusals into faults and the JSON view of a print
// job.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/printing/batch.h"
#include "internal/domain/printing/error.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/stations/station_id.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpapi {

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

}  // namespace kalvento::httpapi
