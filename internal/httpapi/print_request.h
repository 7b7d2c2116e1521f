#pragma once

// The pieces every route that can print a document shares: the calling
// station, the print flag of a query, the print intent of a request, the
// translation of print refusals into faults and the JSON view of a print
// job.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/stations/station_id.h"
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

// True when the parameter is present and its first value is not empty.
bool PrintQueryFlag(const urlx::Values& query, std::string_view name);

PrintIntent PrintIntentOf(const httpx::Request& r, bool print_flag);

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
