/*
 * Assembles the print service from the collected parts and adapts repositories, station profiles
 * and order sources to the interfaces that service calls. PrintDeps has BuildRenderer make one
 * renderer for printing and one for previews, then places them with the borrowed parts in a shared
 * owner that travels with the raw pointers. A print request reaches Renderer::Render, which
 * consults the document switches, picks the source by kind and returns a named PDF or a refusal.
 * Log entries pass through AttemptOf on the way into the repository and through RecordOf on the
 * way out, so those two must stay mirror images.
 */
#include "internal/documents/printservice/printservice.h"

#include <string>
#include <utility>
#include <vector>

#include "internal/documents/code128/code128.h"
#include "internal/documents/printdocuments/specimen_documents.h"
#include "internal/documents/qr/qr.h"
#include "internal/domain/doctype/doctype.h"
#include "internal/domain/orders/order_error.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/printing/batch.h"
#include "internal/domain/printing/error.h"
#include "internal/domain/stations/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::documents::printservice {

namespace dp = ::kalvento::domain::printing;

namespace doctype = domain::doctype;
namespace pd = printdocuments;

namespace {

// Carries the requested kind in the refusal, so one code serves each document that has no source.
errs::Error NotImplemented(doctype::Type doc) {
  return dp::Refuse("internal.not_implemented", doc);
}

// "KALVENTO:ORDER:" and the order text with its ASCII letters in upper
// case.
std::string QRPayload(std::string_view order) {
  std::string upper(order);
  for (char& ch : upper) {
    // The explicit range keeps the result independent of the locale and leaves the bytes of
    // multi-byte UTF-8 characters alone. For example 'b' (98) becomes 98 - 97 + 65 = 66, which is
    // 'B'.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return "KALVENTO:ORDER:" + upper;
}

// Missing parts do not stop the build: their entry in Sources stays empty and Render refuses that
// kind later. A partly configured server therefore still gets a renderer for the kinds it can
// serve.
std::unique_ptr<Renderer> BuildRenderer(const Parts& p, bool preview) {
  // Both arms are members of p with the same type, so the references bind to them directly and no
  // shared pointer is copied.
  const auto& blank_orders = preview ? p.local_blank_orders : p.blank_orders;
  const auto& label_orders = preview ? p.local_label_orders : p.label_orders;
  Renderer::Sources s;
  // Both functions are required. A fetch without its watermark function leaves the source empty,
  // and prescriptions are then refused.
  if (p.prescriptions && p.prescription_marks) {
    s.prescriptions.emplace(p.prescriptions, p.prescription_marks, p.switches);
  }
  // An absent fetch yields an empty optional here, so no test is needed before the call.
  s.invoices = documents::renderers::InvoiceDocumentsOf(p.invoices);
  if (p.confirmations) s.confirmations.emplace(p.confirmations);
  // Every dated document needs the pharmacy's zone; without it none is
  // built (PrintDeps logs that once).
  if (p.location != nullptr) {
    s.blank = documents::renderers::BlankFormsOf(blank_orders, p.letterhead, p.templates, p.demo,
                                                 p.clock, p.location);
    s.labels = pd::NewPatientLabels({.orders = label_orders,
                                     .letterhead = p.letterhead,
                                     .logo = p.label_logo,
                                     .now = p.clock,
                                     .switches = p.switches,
                                     .dispensable = p.dispensable,
                                     .zone = p.location,
                                     .log = p.logger});
    // The zone alone does not make this source present: without a protocol repository the result
    // is empty and Render refuses filed protocols.
    s.filed = documents::renderers::FiledProtocolsOf(p.filed, p.letterhead, p.details, p.templates,
                                                     p.demo, p.location);
  }
  // Stays null in a preview, so a shipping label request there is refused even when the print
  // renderer can answer it.
  if (!preview) s.shipping = p.shipping;
  // Set for both renderers, so a label that is switched off cannot be previewed either.
  s.switches = p.switches;
  return std::make_unique<Renderer>(std::move(s));
}

}  // namespace

// An empty Error means the document may go on; Render tests the result as a condition and returns
// a set one to its caller.
errs::Error Renderer::SwitchedOff(const ctx::Context& c, const tenant::ID& tenant,
                                  doctype::Type doc) const {
  // Other kinds leave before the settings are read, so a barcode or invoice does not fail because
  // the settings cannot be loaded.
  if (doc != doctype::kLabel && doc != doctype::kProtocol) return {};
  if (!s_.switches) return {};
  auto switches = s_.switches(c, tenant);
  // Unreadable switches refuse the document rather than count as switched on.
  if (!switches) return apperr::Internal(switches.error());
  if (doc == doctype::kLabel && !switches->label) {
    return apperr::New("document.switched_off")
        .WithParams(apperr::MustParams({{"setting", std::string("cannabisEtikettEnabled")}}));
  }
  if (doc == doctype::kProtocol && !switches->protocol) {
    return apperr::New("document.switched_off")
        .WithParams(apperr::MustParams({{"setting", std::string("protokollEnabled")}}));
  }
  return {};
}

// Works as a chain of early exits in which the order matters: blank forms first, then the
// switches, then one branch per kind. Each branch checks that its source is present before using
// it.
errs::Result<dp::Document> Renderer::Render(const ctx::Context& c, const tenant::ID& tenant,
                                            const dp::Request& request) {
  const doctype::Type doc = request.doc;
  // A blank request never falls through to the branches below, so a blank label is refused instead
  // of coming out as a filled one. Standing before SwitchedOff, it also keeps the blank protocol
  // available while protocols are switched off.
  if (request.blank) {
    if (!s_.blank || doc != doctype::kProtocol) return errs::Fail(NotImplemented(doc));
    KV_ASSIGN_OR_RETURN(documents::renderers::OrderDocument d,
                        s_.blank->Document(c, tenant, request.order));
    return pd::DocumentOf(std::move(d));
  }
  // Runs ahead of the source checks, so a switched-off label or protocol reports
  // document.switched_off even when it has no source at all.
  if (errs::Error off = SwitchedOff(c, tenant, doc)) return errs::Fail(off);
  if (doc == doctype::kLabel) {
    if (!s_.labels) return errs::Fail(NotImplemented(doc));
    // Only labels use the item index and the production date of the request. The date is passed on
    // as it stands, so it has to be filled in before Render is called.
    return s_.labels->Document(c, tenant, request.order, request.item_index,
                               request.label_produced_at);
  }
  if (doc == doctype::kProtocol) {
    if (!s_.filed) return errs::Fail(NotImplemented(doc));
    KV_ASSIGN_OR_RETURN(documents::renderers::OrderDocument d,
                        s_.filed->Document(c, tenant, request.order));
    return pd::DocumentOf(std::move(d));
  }
  if (doc == doctype::kPrescription) {
    if (!s_.prescriptions) return errs::Fail(NotImplemented(doc));
    return s_.prescriptions->Document(c, tenant, request.order);
  }
  if (doc == doctype::kInvoice) {
    if (!s_.invoices) return errs::Fail(NotImplemented(doc));
    return pd::InvoiceDocument(*s_.invoices, c, tenant, request.order);
  }
  if (doc == doctype::kOrderConfirmation) {
    if (!s_.confirmations) return errs::Fail(NotImplemented(doc));
    return s_.confirmations->Document(c, tenant, request.order);
  }
  if (doc == doctype::kShippingLabel) {
    if (s_.shipping == nullptr) return errs::Fail(NotImplemented(doc));
    return s_.shipping->StoredDocument(c, tenant, request.order);
  }
  if (doc == doctype::kBarcode) {
    // An order text that Code 128 cannot encode, such as "A/1 ü", gives no PDF and is refused with
    // its kind.
    auto pdf = documents::code128::PDF(request.order, false, 0, 0);
    if (!pdf) return errs::Fail(dp::Refuse("document.unsupported_type", doc));
    return dp::Document{.name = pd::NameOf("strichcode-", request.order),
                        .format = "application/pdf",
                        .bytes = *std::move(pdf)};
  }
  if (doc == doctype::kQR) {
    // The code and its caption differ on purpose: order "ab-12" is encoded as
    // "KALVENTO:ORDER:AB-12" while the caption keeps "ab-12".
    auto pdf = documents::qr::PDF(QRPayload(request.order), 0, request.order);
    if (!pdf) return errs::Fail(dp::Refuse("document.unsupported_type", doc));
    // NameOf also replaces characters unfit for a name: order "A/1 b" becomes "qr-code-A_1_b".
    return dp::Document{.name = pd::NameOf("qr-code-", request.order),
                        .format = "application/pdf",
                        .bytes = *std::move(pdf)};
  }
  // Catches each kind without a branch above, so a new document type is refused until it gets one
  // here.
  return errs::Fail(NotImplemented(doc));
}

// Copies field by field. A field added to the log entry must be added here and in RecordOf, or it
// is lost between writing and reading.
repository::printing::Attempt AttemptOf(const dp::LogEntry& e) {
  repository::printing::Attempt a;
  a.order_number = e.order;
  a.doc_type = std::string(e.doc.String());
  a.printer = e.printer;
  a.station_id = e.station;
  a.copies = e.copies;
  a.item_index = e.item_index;
  // An empty map is left absent, and RecordOf turns absent back into an empty map, so the entry
  // survives the round trip unchanged.
  if (!e.charges.empty()) a.charges = e.charges;
  a.label_produced_at = e.label_produced_at;
  a.ok = e.ok;
  a.error = e.error;
  a.simulated = e.simulated;
  return a;
}

dp::Record RecordOf(const repository::printing::Entry& entry) {
  const repository::printing::Attempt& a = entry.attempt;
  // Stays kind 0 unless a known type has exactly the stored text. A row stored as "etikett"
  // matches none and is still listed, rather than failing the whole page.
  doctype::Type doc{};
  for (const doctype::Type t : doctype::Types()) {
    if (t.String() == a.doc_type) {
      doc = t;
      break;
    }
  }
  return dp::Record{
      .id = entry.id,
      .at = entry.at,
      .entry =
          dp::LogEntry{
              .order = a.order_number,
              .doc = doc,
              .printer = a.printer,
              .station = a.station_id,
              .copies = a.copies,
              .item_index = a.item_index,
              .charges = a.charges.value_or(std::map<std::string, std::string>{}),
              .label_produced_at = a.label_produced_at,
              .ok = a.ok,
              .error = a.error,
              .simulated = a.simulated,
          },
  };
}

errs::Result<dp::Record> PrintLog::Get(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view id) {
  KV_ASSIGN_OR_RETURN(const repository::printing::Entry entry, repo_->Get(c, tenant, id));
  return RecordOf(entry);
}

errs::Result<dp::LogPage> PrintLog::List(const ctx::Context& c, const tenant::ID& tenant,
                                         const dp::LogQuery& query) {
  KV_ASSIGN_OR_RETURN(
      const repository::printing::Page page,
      repo_->List(c, tenant,
                  {.limit = query.limit, .after = query.after, .only_failed = query.only_failed}));
  // The summary is asked for without the query, so its counts do not follow the only_failed filter
  // or the page limit. If either of the two reads fails, the whole call fails.
  KV_ASSIGN_OR_RETURN(const repository::printing::Summary summary, repo_->Summary(c, tenant));
  dp::LogPage out;
  out.records.reserve(page.entries.size());
  for (const repository::printing::Entry& e : page.entries) out.records.push_back(RecordOf(e));
  out.next_cursor = page.next_cursor;
  out.summary = {.total = summary.total, .ok = summary.ok, .failed = summary.failed};
  return out;
}

errs::Result<void> PrintLog::Record(const ctx::Context& c, const tenant::ID& tenant,
                                    clock::Instant at, const dp::LogEntry& entry) {
  // The time comes from the caller; this adapter reads no clock of its own.
  KV_TRY(repo_->Record(c, tenant, AttemptOf(entry), at));
  return {};
}

errs::Result<clock::Instant> PrintLog::OriginalLabelDate(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         std::string_view order) {
  return repo_->OriginalLabelDate(c, tenant, order);
}

errs::Result<domain::stations::PrintProfile> PrintProfiles::PrintProfile(
    const ctx::Context& c, const tenant::ID& tenant, const domain::stations::StationID& station) {
  auto profile = profiles_->StationProfile(c, tenant, station);
  if (!profile) {
    // A station the pharmacy never set up is refused as a print without
    // a workstation, which the print routes answer as such.
    const auto unknown = errs::As<domain::stations::StationError>(profile.error());
    if (unknown && unknown->code == "print.station_unknown") {
      // Joining keeps both errors findable: the print refusal for the routes and the station error
      // as its cause. The kind is 0 because this lookup knows no document.
      return errs::Fail(
          errs::Join({dp::Refuse("print.station_unknown", doctype::Type(0)), profile.error()}));
    }
  }
  return profile;
}

errs::Result<dp::BatchOrder> BatchOrders::BatchOrder(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     std::string_view number) {
  // Later steps use the parsed number rather than the raw text, so " A-1 " is looked up and
  // returned as "A-1".
  auto parsed = domain::orders::ParseOrderNumber(number);
  if (!parsed) return errs::Fail(dp::kErrUnknownOrder);
  auto order = src_->Order(c, tenant, *parsed);
  if (!order) {
    // Only a missing order is translated. An outage of the source must stay visible as such and
    // not look like an unknown order.
    if (errs::Is(order.error(), domain::orders::kErrNotFound)) {
      return errs::Fail(dp::kErrUnknownOrder);
    }
    return errs::Fail(order.error());
  }
  // Keeps a batch from working with another order's facts: when "B-1" is asked for and the source
  // answers "X-9", the call fails.
  if (order->number != *parsed) {
    return errs::Fail(domain::orders::Raise(apperr::Code("order.source_mismatch")));
  }
  // A channel that is neither pickup nor shipping stays unknown and does not cause a refusal.
  domain::stations::Channel channel = domain::stations::Channel::kUnknown;
  if (order->channel == domain::orders::kChannelPickup) {
    channel = domain::stations::Channel::kPickup;
  } else if (order->channel == domain::orders::kChannelShipping) {
    channel = domain::stations::Channel::kShipping;
  }
  return dp::BatchOrder{.number = order->number.String(), .ready = true, .channel = channel};
}

std::unique_ptr<Renderer> RendererOf(const Parts& parts) { return BuildRenderer(parts, false); }
std::unique_ptr<Renderer> PreviewRendererOf(const Parts& parts) {
  return BuildRenderer(parts, true);
}

namespace {

// What the print service borrows, held in one place for as long as any copy
// of the service lives.
struct Owned {
  std::unique_ptr<PrintProfiles> profiles;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<Renderer> preview_renderer;
  // Shared with the parts, which the composition root also hands on.
  std::shared_ptr<dp::Device> device;
  std::shared_ptr<PrintLog> log;
  std::shared_ptr<dp::Locks> locks;
  std::shared_ptr<dp::Orders> orders;
  std::unique_ptr<dp::RunBoard> runs;
  std::unique_ptr<pd::SpecimenDocuments> specimens;
};

}  // namespace

dp::Dependencies PrintDeps(const Parts& parts) {
  // Reported here and not in BuildRenderer, which runs twice below and would log the same gap
  // twice.
  if (parts.location == nullptr) {
    parts.logger.Error(
        "app: the dated print documents were not built: the pharmacy's time zone is missing");
  }
  auto owned = std::make_shared<Owned>();
  // Without profiles the pointer stays null; an adapter around a null pointer would dereference it
  // on its first call.
  if (parts.profiles != nullptr) owned->profiles = std::make_unique<PrintProfiles>(parts.profiles);
  owned->renderer = RendererOf(parts);
  owned->preview_renderer = PreviewRendererOf(parts);
  owned->device = parts.device;
  owned->log = parts.log;
  owned->locks = parts.locks;
  owned->orders = parts.batch_orders;
  owned->runs = dp::NewRunBoard();
  // The specimens are dated too (their missing zone is logged above).
  if (parts.location != nullptr) {
    owned->specimens = pd::SpecimensOf(parts.letterhead, parts.templates, parts.clock,
                                       parts.location, parts.logger);
  }
  // The pointers lead into the owner block, which the .owner member keeps alive; without it the
  // renderers, the run board and the specimens would be gone when this function returns. The log
  // fills two roles, as the log and as the reader of label dates.
  return dp::Dependencies{.profiles = owned->profiles.get(),
                          .renderer = owned->renderer.get(),
                          .preview_renderer = owned->preview_renderer.get(),
                          .device = owned->device.get(),
                          .companions = parts.device_companions,
                          .log = owned->log.get(),
                          .label_dates = owned->log.get(),
                          .locks = owned->locks.get(),
                          .runs = owned->runs.get(),
                          .orders = owned->orders.get(),
                          .specimens = owned->specimens.get(),
                          .owner = owned,
                          .clock = parts.clock,
                          .test_mode = parts.rehearsal};
}

// dp::New decides whether the dependencies suffice; a missing clock, for one, makes it refuse.
// Callers must test the returned pointer, since null is the only sign of failure besides the log
// line.
std::unique_ptr<const dp::Service> NewPrintService(const Parts& parts) {
  auto service = dp::New(PrintDeps(parts));
  if (!service) {
    parts.logger.Error("app: the print surface could not be built", "error",
                       service.error().Message());
    return nullptr;
  }
  return std::make_unique<const dp::Service>(*std::move(service));
}

}  // namespace kalvento::documents::printservice
