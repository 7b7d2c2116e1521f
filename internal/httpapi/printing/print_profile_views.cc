#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/printing/bench.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::printing {
namespace {

namespace st = domain::stations;

// The paper sizes in the order the choices are offered: none first, the
// office papers, then the labels and the shipping labels.
constexpr st::PaperSize kPaperOrder[] = {
    st::PaperSize::kNone,       st::PaperSize::kA4,          st::PaperSize::kA5,
    st::PaperSize::kA6,         st::PaperSize::kA7,          st::PaperSize::kLetter,
    st::PaperSize::kLabel36x89, st::PaperSize::kLabel59x102, st::PaperSize::kLabel104x159,
    st::PaperSize::kDhl100x150, st::PaperSize::kDhl104x210,
};
constexpr st::PrintScale kScaleOrder[] = {st::PrintScale::kPrinterDefault, st::PrintScale::kNoScale,
                                          st::PrintScale::kFit, st::PrintScale::kShrink};
constexpr st::PrintOrientation kOrientationOrder[] = {
    st::PrintOrientation::kAuto, st::PrintOrientation::kPortrait, st::PrintOrientation::kLandscape};

apperr::Error InvalidParameter(std::string_view name) {
  return apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam(name));
}

// The member's value, the vocabulary's 0 when absent or null, else the
// refusal naming the member.
template <class T, class Parse>
errs::Result<T> NameOf(const std::optional<std::string>& text, std::string_view member,
                       Parse parse) {
  if (!text) return T{};
  errs::Result<T> parsed = parse(*text);
  if (!parsed) return errs::Fail(InvalidParameter(member).Wrap(parsed.error()));
  return *parsed;
}

// The document type the print orchestration rates for a profile document:
// the first canonical type that prints as it.
std::optional<domain::doctype::Type> DocumentTypeOf(st::Document doc) {
  namespace dt = domain::doctype;
  for (const dt::Type type : dt::Types()) {
    std::optional<st::Document> as;
    if (type == dt::kLabel) as = st::Document::kLabel;
    if (type == dt::kProtocol) as = st::Document::kProtocol;
    if (type == dt::kPrescription) as = st::Document::kPrescription;
    if (type == dt::kInvoice) as = st::Document::kInvoice;
    if (type == dt::kShippingLabel) as = st::Document::kDhl;
    if (type == dt::kOrderConfirmation) as = st::Document::kOrderConfirmation;
    if (as == doc) return type;
  }
  return std::nullopt;
}

PrintConfigView PrintConfigViewOf(const st::PrintConfig& c) {
  return PrintConfigView{
      .device_media = c.device_media,
      .printer = c.printer,
      .paper = std::string(st::String(c.paper)),
      .scale = std::string(st::String(c.scale)),
      .orientation = std::string(st::String(c.orientation)),
  };
}

}  // namespace

const jsonx::Fields<PrintConfigBody>& PrintConfigBody::JsonFields() {
  static const jsonx::Fields<PrintConfigBody> fields{
      jsonx::Field<&PrintConfigBody::device_media>("deviceMedia"),
      jsonx::Field<&PrintConfigBody::printer>("printer"),
      jsonx::Field<&PrintConfigBody::paper>("paper"),
      jsonx::Field<&PrintConfigBody::copies>("copies"),
      jsonx::Field<&PrintConfigBody::scale>("scale"),
      jsonx::Field<&PrintConfigBody::orientation>("orientation"),
  };
  return fields;
}

const jsonx::Fields<PrintConfigView>& PrintConfigView::JsonFields() {
  static const jsonx::Fields<PrintConfigView> fields{
      jsonx::Field<&PrintConfigView::device_media>("deviceMedia", jsonx::kOmitEmpty),
      jsonx::Field<&PrintConfigView::printer>("printer"),
      jsonx::Field<&PrintConfigView::paper>("paper"),
      jsonx::Field<&PrintConfigView::scale>("scale"),
      jsonx::Field<&PrintConfigView::orientation>("orientation"),
  };
  return fields;
}

const jsonx::Fields<PrintProfileView>& PrintProfileView::JsonFields() {
  static const jsonx::Fields<PrintProfileView> fields{
      jsonx::Field<&PrintProfileView::station>("station"),
      jsonx::Field<&PrintProfileView::default_config>("default"),
      jsonx::Field<&PrintProfileView::documents>("documents"),
  };
  return fields;
}

const jsonx::Fields<PrintDocumentView>& PrintDocumentView::JsonFields() {
  static const jsonx::Fields<PrintDocumentView> fields{
      jsonx::Field<&PrintDocumentView::key>("key"),
      jsonx::Field<&PrintDocumentView::paper>("paper"),
      jsonx::Field<&PrintDocumentView::scale>("scale"),
      jsonx::Field<&PrintDocumentView::papers>("papers", jsonx::kOmitEmpty),
      jsonx::Field<&PrintDocumentView::legibility>("legibility", jsonx::kOmitEmpty),
  };
  return fields;
}

errs::Result<st::PrintConfig> PrintConfigOf(const PrintConfigBody& body) {
  st::PrintConfig config{.device_media = body.device_media, .printer = body.printer};
  KV_ASSIGN_OR_RETURN(config.paper, NameOf<st::PaperSize>(body.paper, "paper", st::ParsePaperSize));
  KV_ASSIGN_OR_RETURN(config.scale,
                      NameOf<st::PrintScale>(body.scale, "scale", st::ParsePrintScale));
  KV_ASSIGN_OR_RETURN(
      config.orientation,
      NameOf<st::PrintOrientation>(body.orientation, "orientation", st::ParsePrintOrientation));
  return config;
}

errs::Result<std::map<st::StationID, st::PrintProfile>> PrintProfilesOf(
    std::span<const PrintProfileInput> inputs) {
  std::map<st::StationID, st::PrintProfile> out;
  for (const PrintProfileInput& in : inputs) {
    errs::Result<st::StationID> station = st::ParseStationID(in.station);
    if (!station) return errs::Fail(InvalidParameter("station").Wrap(station.error()));
    if (out.contains(*station)) return errs::Fail(InvalidParameter("station"));
    st::PrintProfile profile;
    KV_ASSIGN_OR_RETURN(profile.default_config, PrintConfigOf(in.default_config));
    if (in.documents) {
      for (const auto& [key, body] : *in.documents) {
        errs::Result<st::Document> doc = st::ParseDocument(key);
        if (!doc) return errs::Fail(InvalidParameter("documents").Wrap(doc.error()));
        KV_ASSIGN_OR_RETURN(profile.documents[*doc], PrintConfigOf(body));
      }
    }
    out.emplace(std::move(*station), std::move(profile));
  }
  return out;
}

PrintProfileView PrintProfileViewOf(const st::StationID& station, const st::PrintProfile& profile) {
  PrintProfileView view{station.String(), PrintConfigViewOf(profile.default_config), {}};
  for (const auto& [doc, config] : profile.documents) {
    view.documents.emplace(st::String(doc), PrintConfigViewOf(config));
  }
  return view;
}

std::vector<PrintLegibilityView> PrintLegibilityViewOf(st::Document doc) {
  std::vector<PrintLegibilityView> out;
  const std::vector<st::PaperSize> papers = st::AllowedPapers(doc);
  if (papers.empty()) return out;
  const std::optional<domain::doctype::Type> type = DocumentTypeOf(doc);
  if (!type) return out;
  for (const st::PaperSize paper : papers) {
    for (const st::PrintScale scale : kScaleOrder) {
      const std::optional<domain::printing::Legibility> l =
          domain::printing::LegibilityOf(*type, paper, scale);
      if (!l) continue;
      out.push_back(PrintLegibilityViewOf(std::string(st::String(paper)), scale, *l));
    }
  }
  return out;
}

PrintDocumentView PrintDocumentViewOf(st::Document doc) {
  const st::PrintConfig resolved = st::ResolvePrintConfig(st::PrintProfile{}, doc);
  PrintDocumentView view{
      .key = std::string(st::String(doc)),
      .paper = std::string(st::String(resolved.paper)),
      .scale = std::string(st::String(resolved.scale)),
      .papers = {},
      .legibility = PrintLegibilityViewOf(doc),
  };
  for (const st::PaperSize paper : st::AllowedPapers(doc)) {
    view.papers.emplace_back(st::String(paper));
  }
  return view;
}

PrintAssignmentView PrintAssignmentViewOf(
    const std::map<st::StationID, st::PrintProfile>& profiles) {
  PrintAssignmentView view;
  for (const auto& [station, profile] : profiles) {
    view.profiles.push_back(PrintProfileViewOf(station, profile));
  }
  for (const st::Document doc : st::Documents()) view.documents.push_back(PrintDocumentViewOf(doc));
  for (const st::PaperSize p : kPaperOrder) view.paper_sizes.emplace_back(st::String(p));
  for (const st::PrintScale s : kScaleOrder) view.scales.emplace_back(st::String(s));
  for (const st::PrintOrientation o : kOrientationOrder) {
    view.orientations.emplace_back(st::String(o));
  }
  return view;
}

}  // namespace kalvento::httpapi::printing
