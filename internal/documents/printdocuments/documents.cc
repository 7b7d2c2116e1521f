/*
 * Produces the printable documents of an order, each as a name, a format and bytes. Patient labels
 * are drawn here from order data; a prescription is fetched, checked, marked and barcoded;
 * confirmation, invoice and shipping label are mostly passed on as delivered, with file names made
 * fit for use. Missing essentials end a print with a refusal or an error, whereas a logo or
 * barcode setting that cannot be had does not. The document source at the end translates inbox
 * entry ids into the document ids that the wrapped source is asked for.
 */
#include "internal/documents/printdocuments/documents.h"

#include <date/tz.h>

#include <string>
#include <vector>

#include "internal/documents/clock.h"
#include "internal/documents/code128/code128.h"
#include "internal/documents/label/label.h"
#include "internal/documents/pdf/stamp.h"
#include "internal/domain/doctype/doctype.h"
#include "internal/domain/inventory/kind.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/printing/error.h"
#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::documents::printdocuments {

namespace dp = domain::printing;
namespace doctype = domain::doctype;

namespace {

// Kinds the inventory cannot name become kUndeclared, also a value outside the enumeration. There
// is no default case, so a compiler that warns about unhandled enumerators can point here when a
// kind is added.
domain::inventory::Kind LabelKind(domain::weighing::Kind kind) {
  switch (kind) {
    case domain::weighing::Kind::kFlower:
      return domain::inventory::Kind::kFlower;
    case domain::weighing::Kind::kExtract:
      return domain::inventory::Kind::kExtract;
    case domain::weighing::Kind::kUnknown:
      break;
  }
  return domain::inventory::Kind::kUndeclared;
}

}  // namespace

// Prefix and text are joined before the cleaning, so SafeFilename judges the name as a whole.
std::string NameOf(std::string_view prefix, std::string_view text) {
  std::string name(prefix);
  name.append(text);
  return domain::shipping::SafeFilename(name);
}

dp::Document DocumentOf(documents::renderers::OrderDocument d) {
  return dp::Document{
      .name = std::move(d.name), .format = std::move(d.format), .bytes = std::move(d.bytes)};
}

// Orders, letterhead and clock are required, and without one of them the result is empty with no
// log entry; a missing time zone is logged as well. The dispensable check, the logo and the
// switches may be left unset, since Document tests each of them before calling it.
std::optional<PatientLabels> NewPatientLabels(PatientLabelParts parts) {
  if (parts.orders == nullptr || !parts.letterhead || !parts.now) return std::nullopt;
  if (parts.zone == nullptr) {
    parts.log.Error("app: the patient labels were not built: no pharmacy time zone");
    return std::nullopt;
  }
  return PatientLabels(std::move(parts));
}

// Draws one page per label. The cheap and decisive checks come first: order number,
// dispensability, label data, letterhead. Only then are logo and barcode setting read, neither of
// which can fail the print.
errs::Result<dp::Document> PatientLabels::Document(const ctx::Context& c, const tenant::ID& tenant,
                                                   std::string_view order,
                                                   std::optional<std::int64_t> position,
                                                   clock::Instant produced_at) const {
  auto number = domain::weighing::ParseOrderNumber(order);
  if (!number) return errs::Fail(dp::Refuse("validation.required", doctype::kLabel));
  if (parts_.dispensable) {
    if (errs::Result<void> out = parts_.dispensable(c, tenant, number->String()); !out) {
      // A weighing fault keeps its code and becomes a refusal for the label; other errors go back
      // unchanged.
      if (auto weighed = domain::weighing::FaultOf(out.error())) {
        return errs::Fail(dp::Refuse(weighed->code(), doctype::kLabel));
      }
      return errs::Fail(out.error());
    }
  }
  auto labels = labels_.Labels(c, tenant, {.order = number->String(), .position = position});
  if (!labels) {
    // The fault's max travels along with its code, so the refusal can say which limit was passed.
    if (auto fault = dp::patient::AsError(labels.error())) {
      return errs::Fail(dp::RefuseOutOfRange(fault->code, doctype::kLabel, fault->max));
    }
    return errs::Fail(labels.error());
  }
  KV_ASSIGN_OR_RETURN(const repository::settings::Letterhead head, parts_.letterhead(c, tenant));
  if (!head.Named()) return errs::Fail(dp::Refuse("internal.not_implemented", doctype::kLabel));

  // A zero produced_at stands for now. The clock is read once, so the labels and the PDF carry the
  // same instant even when the request yields several pages.
  const clock::Instant at = clock::IsZero(produced_at) ? parts_.now() : produced_at;
  const documents::pdfwriter::ZonedTime when{
      .instant = at, .zone = documents::pdfwriter::Zone::Named(parts_.zone)};
  // Every label of the request shares the one prepared logo.
  std::shared_ptr<const documents::label::Logo> logo;
  if (parts_.logo) {
    // No picture simply means labels without a logo. A picture that cannot be prepared is logged,
    // and the labels are still printed.
    if (std::optional<documents::pngdecode::Image> picture = parts_.logo(c, tenant)) {
      if (auto prepared = documents::label::PrepareLogo(*picture)) {
        logo = *std::move(prepared);
      } else {
        parts_.log.Warn("app: the pharmacy logo could not be prepared for the labels", "tenant",
                        tenant.String(), "error", prepared.error().Message());
      }
    }
  }
  // The barcode is printed by default: only switches that were read successfully and say no
  // suppress it. Barcoded below decides the other way round and leaves the barcode out when the
  // switches cannot be read.
  bool no_barcode = false;
  if (parts_.switches) {
    if (auto switches = parts_.switches(c, tenant)) no_barcode = !switches->barcode_on_label;
  }
  const documents::label::Pharmacy pharmacy{
      .name = head.name,
      .official_name = head.official_name,
      .street = head.street,
      .city = head.Place(),
      .phone = head.phone,
      .logo_text = head.logo_text,
  };
  std::vector<documents::label::PatientLabel> pages;
  pages.reserve(labels->size());
  for (const dp::patient::Label& l : *labels) {
    // With one name part empty the joining space is left at an end, and TrimSpace removes it: ""
    // and "Muster" give "Muster".
    std::string customer = l.customer.first_name + " " + l.customer.last_name;
    pages.push_back(documents::label::PatientLabel{
        .customer_name = std::string(textfold::TrimSpace(customer)),
        .product_name = l.product_name,
        .amount_grams = l.grams,
        .thc = l.thc,
        .cbd = l.cbd,
        .batch = l.batch,
        .produced_at = when,
        .zone = parts_.zone,
        .order_number = l.order,
        .no_barcode = no_barcode,
        .kind = LabelKind(l.kind),
        // The weighing order names no route of application.
        .peroral = false,
        .pharmacy = pharmacy,
        .logo = logo,
    });
  }
  auto pdf = documents::label::Patients(pages, when);
  if (!pdf) return errs::Fail(dp::Refuse("document.unsupported_type", doctype::kLabel));
  std::string name = "etikett-" + number->String();
  // Positions count from 0 but are named from 1, so position 0 yields a name ending in
  // "-position-1". Without a position the name carries the order number alone.
  if (position) name += "-position-" + std::to_string(*position + 1);
  return dp::Document{
      .name = NameOf("", name), .format = "application/pdf", .bytes = *std::move(pdf)};
}

// Fetches the prescription and changes it in a fixed order: the check comes before any edit, then
// the mark is stamped, then the barcode is laid over the marked pages. A failure in one of these
// steps ends the print, so no half-finished copy is returned.
errs::Result<dp::Document> PrescriptionDocuments::Document(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           std::string_view order) const {
  const auto number = domain::orders::ParseOrderNumber(order);
  if (!number) return errs::Fail(dp::Refuse("validation.required", doctype::kPrescription));
  auto pdf = source_(c, tenant, number->String());
  if (!pdf) {
    // A prescription that does not exist is a refusal the caller can show by its code; other
    // source errors are passed on as they are.
    if (errs::Is(pdf.error(), domain::orders::kErrNotFound)) {
      return errs::Fail(dp::Refuse("internal.not_implemented", doctype::kPrescription));
    }
    return errs::Fail(pdf.error());
  }
  if (auto checked = documents::CheckIncomingPDF(*pdf); !checked) {
    return errs::Fail(apperr::New("document.invalid_pdf").Wrap(checked.error()));
  }
  KV_ASSIGN_OR_RETURN(std::string marked, Marked(c, tenant, *std::move(pdf)));
  KV_ASSIGN_OR_RETURN(std::string coded, Barcoded(c, tenant, std::move(marked), number->String()));
  return dp::Document{.name = NameOf("rezept-", number->String()),
                      .format = "application/pdf",
                      .bytes = std::move(coded)};
}

errs::Result<std::string> PrescriptionDocuments::Marked(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        std::string pdf) const {
  // When the mark text cannot be read, the error ends the print instead of letting an unmarked
  // copy through. An empty text, by contrast, means that no mark is wanted, and the PDF stays as
  // it is.
  KV_ASSIGN_OR_RETURN(const std::string text, marks_(c, tenant));
  if (text.empty()) return pdf;
  auto stamped = documents::pdf::StampPDF(pdf, text);
  if (!stamped) {
    return errs::Fail(
        apperr::New("document.invalid_pdf")
            .Wrap(errs::Errorf("app: the prescription could not be marked: %w", stamped.error())));
  }
  return *std::move(stamped);
}

errs::Result<std::string> PrescriptionDocuments::Barcoded(const ctx::Context& c,
                                                          const tenant::ID& tenant, std::string pdf,
                                                          std::string_view order) const {
  if (!switches_) return pdf;
  auto switches = switches_(c, tenant);
  // Unreadable switches count as switched off, so the prescription is still printed, without a
  // barcode. Once the barcode is wanted, a failure to lay it on is an error.
  if (!switches || !switches->barcode_on_prescription) return pdf;
  auto coded = PrescriptionBarcode(pdf, order);
  if (!coded) {
    return errs::Fail(
        apperr::New("document.invalid_pdf")
            .Wrap(errs::Errorf("app: the prescription barcode could not be laid on: %w",
                               coded.error())));
  }
  return *std::move(coded);
}

// Lays a Code 128 barcode of the trimmed text over the pages that are wide enough. Blank text, or
// text for which no bars can be made, returns the PDF unchanged and not an error.
errs::Result<std::string> PrescriptionBarcode(std::string_view pdf, std::string_view text) {
  const std::string_view trimmed = textfold::TrimSpace(text);
  if (trimmed.empty()) return std::string(pdf);
  auto bars = documents::code128::Rects(trimmed, 24, 12, 1, 22);
  if (!bars) return std::string(pdf);
  // The q and Q operators save and restore the graphics state, so nothing the bars set affects
  // other content of the page.
  std::string ops = "q\n";
  for (std::size_t i = 0; i < bars->ops.size(); ++i) {
    if (i > 0) ops += "\n";
    ops += bars->ops[i];
  }
  ops += "\nQ\n";
  // The room needed is the width of the bars plus 48, twice the 24 passed to Rects. Bars 200 wide
  // need 248: a page 247 wide gets no operators, one of 248 gets the bars.
  const double needed = 48 + bars->width;
  return documents::pdf::OverlayPDF(
      pdf, false, [&ops, needed](double, double, double width, double) -> std::string {
        return width < needed ? std::string() : ops;
      });
}

errs::Result<dp::Document> OrderConfirmationDocuments::Document(const ctx::Context& c,
                                                                const tenant::ID& tenant,
                                                                std::string_view order) const {
  KV_ASSIGN_OR_RETURN(
      documents::renderers::OrderDocument d,
      documents::renderers::FetchedOrderDocument(c, tenant, order, doctype::kOrderConfirmation,
                                                 "bestellbestaetigung", source_));
  // The fetched name is cleaned before it leaves, as for the invoice below.
  d.name = NameOf("", d.name);
  return DocumentOf(std::move(d));
}

errs::Result<dp::Document> InvoiceDocument(const documents::renderers::InvoiceDocuments& invoices,
                                           const ctx::Context& c, const tenant::ID& tenant,
                                           std::string_view order) {
  KV_ASSIGN_OR_RETURN(documents::renderers::OrderDocument d, invoices.Document(c, tenant, order));
  d.name = NameOf("", d.name);
  return DocumentOf(std::move(d));
}

// Prints the stored shipping label, fetching its bytes again through the recoverer when only a URL
// was kept. Without records, or without a recoverer when one is needed, the answer is
// "internal.unavailable".
errs::Result<dp::Document> ShippingDocuments::StoredDocument(const ctx::Context& c,
                                                             const tenant::ID& tenant,
                                                             std::string_view order) const {
  if (records_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(const domain::orders::OrderNumber number,
                      domain::orders::ParseOrderNumber(order));
  KV_ASSIGN_OR_RETURN(domain::shipping::FoundLabel stored,
                      records_->Label(c, tenant, number.String()));
  // A record with neither bytes nor a URL leaves nothing to print or recover and counts as not
  // found.
  if (!stored.found || (stored.label.pdf.empty() && stored.label.url.empty())) {
    return errs::Fail(apperr::New("document.not_found"));
  }
  if (stored.label.pdf.empty()) {
    if (recoverer_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    domain::shipping::DocumentRecovery recovered = recoverer_->RecoverDocument(c, stored.label);
    if (recovered.err) return errs::Fail(recovered.err);
    // The recovered label replaces the stored one entirely, so file name and content type now come
    // from it too.
    stored.label = std::move(recovered.label);
  }
  return ShippingPrintDocument(stored.label);
}

errs::Result<dp::Document> ShippingPrintDocument(const domain::shipping::Label& label) {
  // An empty PDF also fails the prefix test, so a recovery that brought no bytes is refused here.
  if (label.pdf.size() > kMaxShippingLabelBytes || !label.pdf.starts_with("%PDF-")) {
    return errs::Fail(dp::Refuse("internal.not_implemented", doctype::kShippingLabel));
  }
  // Without a file name of its own the label is named after its order.
  std::string name = label.filename.empty() ? domain::shipping::LabelFilename(label.order)
                                            : NameOf("", label.filename);
  return dp::Document{
      .name = std::move(name),
      .format = label.content_type.empty() ? "application/pdf" : label.content_type,
      .bytes = label.pdf,
  };
}

errs::Result<std::string> KeyedPrescriptionDocuments::Invoice(const ctx::Context& c,
                                                              const tenant::ID& tenant,
                                                              std::string_view order) {
  return inner_->Invoice(c, tenant, order);
}

errs::Result<std::string> KeyedPrescriptionDocuments::OrderConfirmation(const ctx::Context& c,
                                                                        const tenant::ID& tenant,
                                                                        std::string_view order) {
  return inner_->OrderConfirmation(c, tenant, order);
}

errs::Result<std::string> KeyedPrescriptionDocuments::Prescription(const ctx::Context& c,
                                                                   const tenant::ID& tenant,
                                                                   std::string_view order) {
  return inner_->Prescription(c, tenant, order);
}

// Callers pass an inbox entry id, but the inner source is asked by document id. The pharmacy's
// rows are searched for the entry, and the first match decides: if it has no document id, the
// search ends with "document.not_found".
errs::Result<std::string> KeyedPrescriptionDocuments::PrescriptionDocument(const ctx::Context& c,
                                                                           const tenant::ID& tenant,
                                                                           std::string_view entry) {
  KV_ASSIGN_OR_RETURN(const std::vector<domain::prescriptions::Prescription> rows,
                      rows_->List(c, tenant));
  for (const domain::prescriptions::Prescription& row : rows) {
    if (row.id != entry) continue;
    if (row.document_id.empty()) {
      return errs::Fail(
          apperr::New("document.not_found")
              .Wrap(errs::Errorf("app: inbox entry %q carries no prescriptionDocId", entry)));
    }
    return inner_->PrescriptionDocument(c, tenant, row.document_id);
  }
  // The number of rows searched goes into the message, which tells an empty inbox from an entry
  // missing among others.
  return errs::Fail(apperr::New("document.not_found")
                        .Wrap(errs::Errorf("app: no inbox entry %q in this pharmacy's %d rows",
                                           entry, static_cast<std::int64_t>(rows.size()))));
}

// Without a dashboard there is no source at all. Without an inbox the dashboard is returned
// unwrapped, so ids reach it untranslated. The wrapper is built only when both exist, because its
// methods use both without a null check.
std::shared_ptr<domain::orders::DocumentSource> OrderDocumentSourceOf(
    std::shared_ptr<domain::orders::DocumentSource> dashboard,
    std::shared_ptr<domain::prescriptions::PrescriptionInbox> inbox) {
  if (dashboard == nullptr) return nullptr;
  if (inbox == nullptr) return dashboard;
  return std::make_shared<KeyedPrescriptionDocuments>(std::move(dashboard), std::move(inbox));
}

}  // namespace kalvento::documents::printdocuments
