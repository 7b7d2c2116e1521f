/*
 * Copies print results from the domain into plain view structs and lists the JSON keys of each
 * struct. A ViewOf function builds a view, nested views included, and the encoder then reads the
 * JsonFields table of each type. Keys appear in table order, and a key marked kOmitEmpty
 * disappears when its value is empty, so editing a table changes the answer clients see. Apart
 * from those tables, which are built once, nothing here keeps state.
 */
#include <array>
#include <utility>

#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/response/problem.h"

namespace kalvento::httpapi::printing {
namespace {

namespace printing = domain::printing;
namespace stations = domain::stations;

// Fixes both which scale modes are tried for each medium and the order of the labelLegibility
// entries. A mode missing here does not show up in the answer.
constexpr std::array<stations::PrintScale, 4> kScales{
    stations::PrintScale::kPrinterDefault, stations::PrintScale::kNoScale,
    stations::PrintScale::kFit, stations::PrintScale::kShrink};

// Returns its own string, so a view does not depend on the storage behind the kind's text. The
// label kind gives "label".
std::string KindOf(domain::doctype::Type doc) { return std::string(doc.String()); }

// Leaves label_legibility empty on purpose. PrinterCapabilitiesViewOf fills it for supported
// media; for a printer's current medium it stays empty and its key is dropped.
PrinterMediaView MediaViewOf(const printing::PrinterMedia& media) {
  return PrinterMediaView{.label_legibility = {},
                          .name = media.name,
                          .width_mm = media.width_mm,
                          .height_mm = media.height_mm};
}

}  // namespace

const jsonx::Fields<PrintSeamView>& PrintSeamView::JsonFields() {
  using T = PrintSeamView;
  // A function-local static is built on the first call, once even with several threads, and lives
  // until the program ends, so returning a reference to it is valid. The other tables here work
  // the same way.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::ok>("ok"),
      jsonx::Field<&T::configured>("configured"),
      jsonx::Field<&T::simulated>("simulated"),
  };
  return fields;
}

// Printer and copies come from the plan, so the answer shows what was chosen rather than what was
// asked for: a label request naming neither reports Label-1 and 1 in the tests. The order is taken
// by value and moved into the view.
PrintJobView PrintOutcomeView(domain::doctype::Type doc, std::string order,
                              const printing::Outcome& outcome) {
  return PrintJobView{.doctype = KindOf(doc),
                      .order_number = std::move(order),
                      .printer = outcome.plan.printer,
                      .copies = outcome.plan.copies,
                      .printed = outcome.printed,
                      .pending = outcome.pending,
                      .deduplicated = outcome.deduplicated,
                      .simulated = outcome.simulated};
}

// Params go through a codec of their own because they are no plain field type. Params and code
// vanish when empty, so a printed document shows only doctype, copies, ok and printed.
const jsonx::Fields<PrintBatchDocumentView>& PrintBatchDocumentView::JsonFields() {
  using T = PrintBatchDocumentView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::params, response::ParamsCodec>("params", jsonx::kOmitEmpty),
      jsonx::Field<&T::doctype>("doctype"),
      jsonx::Field<&T::copies>("copies"),
      jsonx::Field<&T::ok>("ok"),
      jsonx::Field<&T::printed>("printed"),
      jsonx::Field<&T::code>("code", jsonx::kOmitEmpty),
  };
  return fields;
}

// Code is written only when the order itself has one; a failed document carries its code in its
// own entry. Documents is written even when empty.
const jsonx::Fields<PrintBatchOrderView>& PrintBatchOrderView::JsonFields() {
  using T = PrintBatchOrderView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::order_number>("orderNumber"),
      jsonx::Field<&T::code>("code", jsonx::kOmitEmpty),
      jsonx::Field<&T::documents>("documents"),
  };
  return fields;
}

// No key is optional here: an empty run still sends its zero counts and an empty results list.
const jsonx::Fields<PrintBatchView>& PrintBatchView::JsonFields() {
  using T = PrintBatchView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::total>("total"),     jsonx::Field<&T::completed>("completed"),
      jsonx::Field<&T::partial>("partial"), jsonx::Field<&T::failed>("failed"),
      jsonx::Field<&T::pending>("pending"), jsonx::Field<&T::simulated>("simulated"),
      jsonx::Field<&T::results>("results"),
  };
  return fields;
}

// Fills code and params from up to two sources, and the order of the two steps below decides which
// one wins.
PrintBatchDocumentView PrintBatchDocumentViewOf(const printing::DocumentOutcome& outcome) {
  PrintBatchDocumentView view{.params = {},
                              .doctype = KindOf(outcome.doc),
                              .copies = outcome.copies,
                              .ok = outcome.ok,
                              .printed = outcome.printed,
                              .code = outcome.code};
  // Only the parameters are taken from the fault; the code already came from the outcome above.
  if (outcome.fault) view.params = PrintFaultParams(*outcome.fault);
  // Runs last so that a translated failure wins over the outcome's own values. If the translation
  // yields nothing, code and params stay as they are.
  if (outcome.failure) {
    if (const std::optional<apperr::Error> fault = apperr::From(PrintFault(outcome.failure))) {
      view.code = std::string(fault->code().String());
      // Replaces the parameters together with the code, even when the new fault has none.
      // Otherwise the view could pair one fault's code with another's parameters.
      view.params = fault->params();
    }
  }
  return view;
}

// The counts are copied from the run's summary and not derived from the orders, so they are only
// as right as the summary. Orders and documents keep the run's sequence.
PrintBatchView PrintBatchViewOf(const printing::BatchRun& run) {
  PrintBatchView view{.total = run.summary.total,
                      .completed = run.summary.completed,
                      .partial = run.summary.partial,
                      .failed = run.summary.failed,
                      .pending = run.summary.pending,
                      .simulated = run.simulated,
                      .results = {}};
  view.results.reserve(run.orders.size());
  for (const printing::OrderOutcome& order : run.orders) {
    // The reference points into results and is used only until the next order is added, so growth
    // of the vector cannot leave it dangling while in use.
    PrintBatchOrderView& o = view.results.emplace_back(
        PrintBatchOrderView{.order_number = order.order, .code = order.code, .documents = {}});
    for (const printing::DocumentOutcome& d : order.documents) {
      o.documents.push_back(PrintBatchDocumentViewOf(d));
    }
  }
  return view;
}

// All keys are written in every state; a run that is not in progress shows running false, zero
// counts and an empty current.
const jsonx::Fields<PrintBatchProgressView>& PrintBatchProgressView::JsonFields() {
  using T = PrintBatchProgressView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::run_id>("runId"),    jsonx::Field<&T::running>("running"),
      jsonx::Field<&T::total>("total"),     jsonx::Field<&T::done>("done"),
      jsonx::Field<&T::current>("current"),
  };
  return fields;
}

const jsonx::Fields<PrintLogSummaryView>& PrintLogSummaryView::JsonFields() {
  using T = PrintLogSummaryView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::total>("total"),
      jsonx::Field<&T::ok>("ok"),
      jsonx::Field<&T::failed>("failed"),
  };
  return fields;
}

// No key is marked kOmitEmpty, not even the optional itemIndex and charges, in contrast to the
// optional members of PrinterView.
const jsonx::Fields<PrintLogEntryView>& PrintLogEntryView::JsonFields() {
  using T = PrintLogEntryView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::id>("id"),
      jsonx::Field<&T::at>("at"),
      jsonx::Field<&T::order_number>("orderNumber"),
      jsonx::Field<&T::doctype>("doctype"),
      jsonx::Field<&T::printer>("printer"),
      jsonx::Field<&T::station>("station"),
      jsonx::Field<&T::copies>("copies"),
      jsonx::Field<&T::item_index>("itemIndex"),
      jsonx::Field<&T::charges>("charges"),
      jsonx::Field<&T::ok>("ok"),
      jsonx::Field<&T::simulated>("simulated"),
      jsonx::Field<&T::device_message>("deviceMessage"),
  };
  return fields;
}

const jsonx::Fields<PrintLogView>& PrintLogView::JsonFields() {
  using T = PrintLogView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::summary>("summary"),
      jsonx::Field<&T::entries>("entries"),
      jsonx::Field<&T::next_cursor>("nextCursor"),
  };
  return fields;
}

// Maps one page of the log. The summary is taken over as the log computed it, not counted from the
// records on this page, and next_cursor is passed through unchanged, empty in the tests when the
// log is empty.
PrintLogView PrintLogViewOf(const printing::LogPage& page) {
  PrintLogView view{.summary = {.total = page.summary.total,
                                .ok = page.summary.ok,
                                .failed = page.summary.failed},
                    .entries = {},
                    .next_cursor = page.next_cursor};
  view.entries.reserve(page.records.size());
  // A record wraps the logged entry with its id and time, hence the two sources r and e below.
  for (const printing::Record& r : page.records) {
    const printing::LogEntry& e = r.entry;
    // An empty charges map becomes no value at all, so the view does not hold an empty object. The
    // error text is passed on only for a failed entry; an entry that is ok gets an empty device
    // message whatever its error field holds.
    view.entries.push_back(PrintLogEntryView{
        .id = r.id,
        .at = r.at,
        .order_number = e.order,
        .doctype = KindOf(e.doc),
        .printer = e.printer,
        .station = e.station,
        .copies = e.copies,
        .item_index = e.item_index,
        .charges = e.charges.empty() ? std::nullopt : std::optional(e.charges),
        .ok = e.ok,
        .simulated = e.simulated,
        .device_message = e.ok ? std::string() : e.error,
    });
  }
  return view;
}

// Zeros and false are written too, so a client finds all keys even when the driver decides and
// there is no factor to report.
const jsonx::Fields<PrintLegibilityView>& PrintLegibilityView::JsonFields() {
  using T = PrintLegibilityView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::paper>("paper"),
      jsonx::Field<&T::scale>("scale"),
      jsonx::Field<&T::driver_decides>("driverDecides"),
      jsonx::Field<&T::factor>("factor"),
      jsonx::Field<&T::smallest_type_pt>("smallestTypePt"),
      jsonx::Field<&T::fits_at_actual_size>("fitsAtActualSize"),
      jsonx::Field<&T::document_width_mm>("documentWidthMm"),
      jsonx::Field<&T::document_height_mm>("documentHeightMm"),
      jsonx::Field<&T::paper_width_mm>("paperWidthMm"),
      jsonx::Field<&T::paper_height_mm>("paperHeightMm"),
      jsonx::Field<&T::floor_pt>("floorPt"),
      jsonx::Field<&T::legible>("legible"),
  };
  return fields;
}

// The paper's name and the scale come from the caller, because they are the inputs the legibility
// was computed for; the remaining values are copied from the result.
PrintLegibilityView PrintLegibilityViewOf(std::string paper, stations::PrintScale scale,
                                          const printing::Legibility& l) {
  return PrintLegibilityView{.paper = std::move(paper),
                             .scale = std::string(stations::String(scale)),
                             .driver_decides = l.driver_decides,
                             .factor = l.factor,
                             .smallest_type_pt = l.smallest_type_pt,
                             .fits_at_actual_size = l.fits_at_actual_size,
                             .document_width_mm = l.document_width_mm,
                             .document_height_mm = l.document_height_mm,
                             .paper_width_mm = l.paper_width_mm,
                             .paper_height_mm = l.paper_height_mm,
                             .floor_pt = l.floor_pt,
                             .legible = l.legible};
}

// The legibility key is left out when the list is empty, so a medium without a size encodes as
// just name, widthMm and heightMm.
const jsonx::Fields<PrinterMediaView>& PrinterMediaView::JsonFields() {
  using T = PrinterMediaView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::label_legibility>("labelLegibility", jsonx::kOmitEmpty),
      jsonx::Field<&T::name>("name"),
      jsonx::Field<&T::width_mm>("widthMm"),
      jsonx::Field<&T::height_mm>("heightMm"),
  };
  return fields;
}

// Empty lists and an empty default medium keep their keys, so a printer that reports bare
// capabilities still shows all four.
const jsonx::Fields<PrinterCapabilitiesView>& PrinterCapabilitiesView::JsonFields() {
  using T = PrinterCapabilitiesView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::media>("media"),
      jsonx::Field<&T::default_media>("defaultMedia"),
      jsonx::Field<&T::ready_media>("readyMedia"),
      jsonx::Field<&T::scaling>("scaling"),
  };
  return fields;
}

std::optional<PrinterCapabilitiesView> PrinterCapabilitiesViewOf(
    const std::optional<printing::PrinterCapabilities>& capabilities) {
  // No capabilities and empty capabilities are different answers: the first drops the key from the
  // printer, the second sends an object with empty lists.
  if (!capabilities) return std::nullopt;
  PrinterCapabilitiesView view{.media = {},
                               .default_media = capabilities->default_media,
                               .ready_media = capabilities->ready_media,
                               .scaling = capabilities->scaling};
  for (const printing::PrinterMedia& media : capabilities->media) {
    // The reference stays valid because media does not grow again until the next pass of the loop.
    PrinterMediaView& m = view.media.emplace_back(MediaViewOf(media));
    for (const stations::PrintScale scale : kScales) {
      // Asks about the label whatever the printer is used for. A medium of 36 by 89 mm gives four
      // entries, one for each scale; one of 0 by 0 gives none and is still listed.
      const std::optional<printing::Legibility> legibility = printing::LegibilityForDimensions(
          domain::doctype::kLabel, scale, media.width_mm, media.height_mm);
      if (legibility) {
        m.label_legibility.push_back(PrintLegibilityViewOf(media.name, scale, *legibility));
      }
    }
  }
  return view;
}

// Capabilities and media are left out when the printer has none. The member is called is_default
// because default is a reserved word in C++, while the JSON key may use it.
const jsonx::Fields<PrinterView>& PrinterView::JsonFields() {
  using T = PrinterView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::capabilities>("capabilities", jsonx::kOmitEmpty),
      jsonx::Field<&T::name>("name"),
      jsonx::Field<&T::is_default>("default"),
      jsonx::Field<&T::model>("model"),
      jsonx::Field<&T::media>("media", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<PrintBenchAssignmentView>& PrintBenchAssignmentView::JsonFields() {
  using T = PrintBenchAssignmentView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::doctype>("doctype"),
      jsonx::Field<&T::printer>("printer"),
      jsonx::Field<&T::known>("known"),
  };
  return fields;
}

// Problem is the only key that can be missing; it appears only when the device reports a text.
const jsonx::Fields<PrintBenchView>& PrintBenchView::JsonFields() {
  using T = PrintBenchView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::ok>("ok"),
      jsonx::Field<&T::configured>("configured"),
      jsonx::Field<&T::reachable>("reachable"),
      jsonx::Field<&T::simulated>("simulated"),
      jsonx::Field<&T::partial>("partial"),
      jsonx::Field<&T::problem>("problem", jsonx::kOmitEmpty),
      jsonx::Field<&T::printers>("printers"),
      jsonx::Field<&T::station_id>("stationId"),
      jsonx::Field<&T::assignments>("assignments"),
  };
  return fields;
}

// Joins the routes' fixed setting with what the device reported. Here ok is always true; trouble
// shows in reachable, partial and problem instead.
PrintBenchView PrintBenchViewOf(const PrintSeam& seam, const printing::StationPrinters& bench) {
  const printing::Inventory& inventory = bench.inventory;
  // Either side is enough for configured and for simulated: a seam that is configured with an
  // inventory that is not gives true. The station id is empty when the bench was asked for without
  // a station.
  PrintBenchView view{.ok = true,
                      .configured = seam.configured || inventory.configured,
                      .reachable = inventory.reachable,
                      .simulated = seam.simulated || inventory.simulated,
                      .partial = inventory.partial,
                      .problem = inventory.problem,
                      .printers = {},
                      .station_id = bench.station.String(),
                      .assignments = {}};
  for (const printing::PrinterInfo& p : inventory.printers) {
    // A zero medium means that none is known, so it becomes no value and its key is dropped
    // instead of showing a paper of 0 by 0.
    view.printers.push_back(PrinterView{
        .capabilities = PrinterCapabilitiesViewOf(p.capabilities),
        .name = p.name,
        .is_default = p.is_default,
        .model = p.model,
        .media = p.media.IsZero() ? std::nullopt : std::optional(MediaViewOf(p.media)),
    });
  }
  // Assignments keep the bench's order, and each carries its known flag unchanged, so an
  // assignment that is not known is still listed.
  for (const printing::Assignment& a : bench.assignments) {
    view.assignments.push_back(
        PrintBenchAssignmentView{.doctype = KindOf(a.doc), .printer = a.printer, .known = a.known});
  }
  return view;
}

}  // namespace kalvento::httpapi::printing
