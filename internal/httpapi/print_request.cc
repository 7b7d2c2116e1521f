#include "internal/httpapi/print_request.h"

#include <utility>

#include "internal/apperr/apperr.h"
#include "internal/domain/printing/error.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/shipping_routes.h"
#include "internal/httpapi/station/station.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi {
namespace {

namespace printing = domain::printing;

constexpr std::size_t kMaxDeviceText = 200;
constexpr std::size_t kCutDeviceText = 197;

// Printer and media names come from the devices; one that is too long for a
// fault parameter is cut at a character boundary and marked as cut.
std::string DeviceText(std::string_view text) {
  if (text.size() <= kMaxDeviceText) return std::string(text);
  std::size_t end = kCutDeviceText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

std::optional<apperr::Params> PrintFaultParams(const printing::Error& refusal) {
  apperr::ParamMap params;
  if (refusal.media_selection) {
    params["printer"] = DeviceText(refusal.media_selection->printer);
    params["media"] = DeviceText(refusal.media_selection->media);
  }
  if (refusal.paper_mismatch) {
    const printing::PaperMismatch& p = *refusal.paper_mismatch;
    params["printer"] = DeviceText(p.printer);
    params["media"] = DeviceText(p.media);
    params["expectedWidth"] = p.expected_width_mm;
    params["expectedHeight"] = p.expected_height_mm;
    params["actualWidth"] = p.actual_width_mm;
    params["actualHeight"] = p.actual_height_mm;
  }
  if (!refusal.doc.String().empty()) params["document"] = std::string(refusal.doc.String());
  if (refusal.max > 0) {
    params["min"] = refusal.min;
    params["max"] = refusal.max;
  }
  if (!refusal.reason.empty()) params["reason"] = refusal.reason;
  // Facts the registry refuses are dropped; the code still tells the story.
  errs::Result<std::optional<apperr::Params>> checked = apperr::NewParams(params);
  return checked ? *checked : std::nullopt;
}

}  // namespace

std::optional<domain::stations::StationID> PrintStationOf(httpx::ResponseWriter& w,
                                                          const httpx::Request& r) {
  const std::string id(textfold::TrimSpace(station::From(r.context)));
  if (id.empty()) {
    response::Error(w, apperr::Invalid("request.missing_parameter")
                           .WithParams(apperr::ParameterParam("stationId")));
    return std::nullopt;
  }
  errs::Result<domain::stations::StationID> parsed = domain::stations::ParseStationID(id);
  if (!parsed) {
    response::Error(w, apperr::Invalid("request.invalid_parameter")
                           .WithParams(apperr::ParameterParam("stationId"))
                           .Wrap(parsed.error()));
    return std::nullopt;
  }
  return *parsed;
}

bool PrintQueryFlag(const urlx::Values& query, std::string_view name) {
  const auto it = query.find(name);
  return it != query.end() && !it->second.empty() && !it->second.front().empty();
}

PrintIntent PrintIntentOf(const httpx::Request& r, bool print_flag) {
  return PrintIntent{.reprint_printer = {},
                     .safe = r.method == "GET" || r.method == "HEAD",
                     .print_requested = print_flag};
}

errs::Error PrintFault(const errs::Error& err) {
  if (!err) return err;
  if (apperr::From(err)) return err;
  if (const std::shared_ptr<const printing::Error> refusal = printing::AsError(err)) {
    return apperr::New(refusal->code).WithParams(PrintFaultParams(*refusal)).Wrap(err);
  }
  return ShippingFault(err);
}

const jsonx::Fields<PrintJobView>& PrintJobView::JsonFields() {
  using T = PrintJobView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::doctype>("doctype"),           jsonx::Field<&T::order_number>("orderNumber"),
      jsonx::Field<&T::printer>("printer"),           jsonx::Field<&T::copies>("copies"),
      jsonx::Field<&T::printed>("printed"),           jsonx::Field<&T::pending>("pending"),
      jsonx::Field<&T::deduplicated>("deduplicated"), jsonx::Field<&T::simulated>("simulated"),
  };
  return fields;
}

}  // namespace kalvento::httpapi
