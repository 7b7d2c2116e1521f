#include <charconv>
#include <utility>

#include "internal/domain/printing/error.h"
#include "internal/httpapi/body/decode.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/response/document.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/shipping/shipping_routes.h"
#include "internal/httpapi/station/station.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::printing {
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

}  // namespace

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

namespace {

// A decimal integer of at least min; none for anything else.
std::optional<std::int64_t> DecimalOf(std::string_view text, std::int64_t min) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < min) return std::nullopt;
  return n;
}

std::optional<std::uint8_t> ServiceLevelOf(httpx::ResponseWriter& w, std::string_view text) {
  const std::optional<domain::shipping::ServiceLevel> level =
      shipping::ShippingServiceLevelParam(w, text);
  if (!level) return std::nullopt;
  return static_cast<std::uint8_t>(*level);
}

}  // namespace

const jsonx::Fields<PrintDocumentBody>& PrintDocumentBody::JsonFields() {
  using T = PrintDocumentBody;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::existing_label_only>("existingLabelOnly", jsonx::kOmitEmpty),
      jsonx::Field<&T::service_level>("serviceLevel", jsonx::kOmitEmpty),
      jsonx::Field<&T::doctype>("doctype"),
      jsonx::Field<&T::order_number>("orderNumber"),
      jsonx::Field<&T::printer>("printer"),
      jsonx::Field<&T::copies>("copies"),
      jsonx::Field<&T::item_index>("itemIndex"),
      jsonx::Field<&T::charges>("charges"),
      jsonx::Field<&T::blank>("blank"),
      jsonx::Field<&T::station_id>("stationId"),
  };
  return fields;
}

const jsonx::Fields<PrintBatchDocumentBody>& PrintBatchDocumentBody::JsonFields() {
  using T = PrintBatchDocumentBody;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::doctype>("doctype"),
      jsonx::Field<&T::copies>("copies"),
  };
  return fields;
}

const jsonx::Fields<PrintBatchBody>& PrintBatchBody::JsonFields() {
  using T = PrintBatchBody;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::service_level>("serviceLevel", jsonx::kOmitEmpty),
      jsonx::Field<&T::order_numbers>("orderNumbers"),
      jsonx::Field<&T::channel>("channel"),
      jsonx::Field<&T::documents>("documents"),
      jsonx::Field<&T::station_id>("stationId"),
      jsonx::Field<&T::run_id>("runId"),
  };
  return fields;
}

errs::Error PrintMissingParameter(std::string_view name) {
  return apperr::Invalid("request.missing_parameter").WithParams(apperr::ParameterParam(name));
}

errs::Error InvalidPrintParameter(std::string_view name, const errs::Error& cause) {
  apperr::Error fault =
      apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam(name));
  return cause ? fault.Wrap(cause) : fault;
}

void PrintUnavailable(httpx::ResponseWriter& w) { response::Error(w, chain::Unavailable()); }

std::optional<domain::stations::StationID> OptionalPrintStationOf(httpx::ResponseWriter& w,
                                                                  const httpx::Request& r) {
  if (textfold::TrimSpace(station::From(r.context)).empty()) return domain::stations::StationID{};
  return PrintStationOf(w, r);
}

std::optional<std::optional<std::int64_t>> PrintItemIndexOf(httpx::ResponseWriter& w,
                                                            const httpx::Request& r) {
  const std::string text(textfold::TrimSpace(PrintQueryValue(r.Query(), "itemIndex")));
  if (text.empty()) return std::optional<std::int64_t>();
  const std::optional<std::int64_t> index = DecimalOf(text, 0);
  if (!index) {
    response::Error(w, InvalidPrintParameter("itemIndex"));
    return std::nullopt;
  }
  return index;
}

std::optional<PrintDocumentBody> PrintBodyOf(httpx::ResponseWriter& w, httpx::Request& r) {
  PrintDocumentBody body;
  if (r.method == "GET" || r.method == "HEAD") {
    const urlx::Values query = r.Query();
    body.doctype = PrintQueryValue(query, "doctype");
    body.order_number = PrintQueryValue(query, "orderNumber");
    body.blank = !PrintQueryValue(query, "blank").empty();
    std::optional<std::optional<std::int64_t>> index = PrintItemIndexOf(w, r);
    if (!index) return std::nullopt;
    body.item_index = *index;
    return body;
  }
  if (errs::Result<void> read = body::Decode(w, r, body); !read) {
    response::Error(w, read.error());
    return std::nullopt;
  }
  return body;
}

std::optional<printing::Request> PrintRequestOf(httpx::ResponseWriter& w, httpx::Request& r) {
  std::optional<PrintDocumentBody> body = PrintBodyOf(w, r);
  if (!body) return std::nullopt;
  errs::Result<domain::doctype::Type> doc = domain::doctype::Parse(body->doctype);
  if (!doc) {
    response::Error(w, InvalidPrintParameter("doctype", doc.error()));
    return std::nullopt;
  }
  std::string order(textfold::TrimSpace(body->order_number));
  if (order.empty()) {
    response::Error(w, PrintMissingParameter("orderNumber"));
    return std::nullopt;
  }
  const std::optional<domain::stations::StationID> station = PrintStationOf(w, r);
  if (!station) return std::nullopt;
  const std::optional<std::uint8_t> level = ServiceLevelOf(w, body->service_level);
  if (!level) return std::nullopt;
  return printing::Request{.existing_label_only = body->existing_label_only,
                           .shipping_service = *level,
                           .order = std::move(order),
                           .doc = *doc,
                           .station = *station,
                           .printer = std::move(body->printer),
                           .copies = body->copies,
                           .item_index = body->item_index,
                           .charges = std::move(body->charges),
                           .label_produced_at = {},
                           .blank = body->blank};
}

std::optional<printing::BatchRequest> PrintBatchRequestOf(httpx::ResponseWriter& w,
                                                          const httpx::Request& r,
                                                          const PrintBatchBody& body) {
  printing::BatchRequest request;
  errs::Result<domain::stations::Channel> channel = domain::stations::ParseChannel(body.channel);
  if (!channel || *channel == domain::stations::Channel::kUnknown) {
    response::Error(w, InvalidPrintParameter("channel", channel ? errs::Error() : channel.error()));
    return std::nullopt;
  }
  request.channel = *channel;
  for (const PrintBatchDocumentBody& d : body.documents) {
    errs::Result<domain::doctype::Type> doc = domain::doctype::Parse(d.doctype);
    if (!doc) {
      response::Error(w, InvalidPrintParameter("doctype", doc.error()));
      return std::nullopt;
    }
    request.documents.push_back({.doc = *doc, .copies = d.copies});
  }
  // Blank order numbers stay in the list: the run reports them per order.
  for (const std::string& order : body.order_numbers) {
    request.orders.emplace_back(textfold::TrimSpace(order));
  }
  const std::optional<domain::stations::StationID> station = PrintStationOf(w, r);
  if (!station) return std::nullopt;
  request.station = *station;
  const std::optional<std::uint8_t> level = ServiceLevelOf(w, body.service_level);
  if (!level) return std::nullopt;
  request.shipping_service = *level;
  request.run_id = std::string(textfold::TrimSpace(body.run_id));
  return request;
}

std::optional<printing::LogQuery> PrintLogQueryOf(httpx::ResponseWriter& w,
                                                  const httpx::Request& r) {
  const urlx::Values query = r.Query();
  printing::LogQuery out;
  out.after = std::string(textfold::TrimSpace(PrintQueryValue(query, "after")));
  out.only_failed = !PrintQueryValue(query, "onlyFailed").empty();
  if (query.find("limit") != query.end()) {
    const std::string text(textfold::TrimSpace(PrintQueryValue(query, "limit")));
    const std::optional<std::int64_t> limit = DecimalOf(text, 1);
    if (!limit) {
      response::Error(w, InvalidPrintParameter("limit"));
      return std::nullopt;
    }
    out.limit = *limit;
  }
  return out;
}

void PrintWritePDF(httpx::ResponseWriter& w, const printing::Document& document) {
  response::PDF(w, document.name);
  w.WriteHeader(200);
  errs::Discard(w.Write(document.bytes));
}

printing::Intent PrintServiceIntent(const PrintIntent& intent) {
  return printing::Intent{.reprint_printer = intent.reprint_printer,
                          .safe = intent.safe,
                          .print_requested = intent.print_requested};
}

std::optional<domain::stations::StationID> PrintStationOf(httpx::ResponseWriter& w,
                                                          const httpx::Request& r) {
  const std::string id(textfold::TrimSpace(station::From(r.context)));
  if (id.empty()) {
    response::Error(w, PrintMissingParameter("stationId"));
    return std::nullopt;
  }
  errs::Result<domain::stations::StationID> parsed = domain::stations::ParseStationID(id);
  if (!parsed) {
    response::Error(w, InvalidPrintParameter("stationId", parsed.error()));
    return std::nullopt;
  }
  return *parsed;
}

std::string PrintQueryValue(const urlx::Values& query, std::string_view name) {
  const auto it = query.find(name);
  return it == query.end() || it->second.empty() ? std::string() : it->second.front();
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
  return shipping::ShippingFault(err);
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

}  // namespace kalvento::httpapi::printing
