#pragma once

// The document sources the print renderer calls for the documents of an
// order: the patient labels, the stamped and barcoded prescription, the
// order confirmation and the stored carrier label, and the order-document
// source that also finds a prescription by its inbox entry. None keeps
// state of its own; all may be called from many requests at once. Names
// made from order text keep only ASCII letters, digits, "-", "." and "_"
// (others become "_") and are cut to 128 bytes; they carry no extension.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/documents/pngdecode/pngdecode.h"
#include "internal/documents/renderers/filedprotocol.h"
#include "internal/documents/renderers/invoicedocument.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/prescriptions/staff.h"
#include "internal/domain/printing/patient/patient.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/shipping/model.h"
#include "internal/domain/shipping/ports.h"
#include "internal/domain/shipping/recoverer.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/repository/settings/records.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::printdocuments {

using SwitchesFunc = std::function<errs::Result<repository::settings::DocumentSwitches>(
    const ctx::Context&, const tenant::ID&)>;
// The pharmacy's logo for the labels; never fails.
using LabelLogoFunc = std::function<std::optional<documents::pngdecode::Image>(const ctx::Context&,
                                                                               const tenant::ID&)>;
// The watermark text; empty when the watermark is off.
using WatermarkFunc =
    std::function<errs::Result<std::string>(const ctx::Context&, const tenant::ID&)>;

// prefix + text as a file name (see above).
std::string NameOf(std::string_view prefix, std::string_view text);

// The renderer's document of an order document.
domain::printing::Document DocumentOf(documents::renderers::OrderDocument d);

// Whether an order's filling may go out under the pharmacy's deviation
// rule: its latest weighing within its tolerances, or a deviation the rule
// lets pass. An order not weighed yet passes; a refusal is the weighing
// fault of the check.
using DispensableFunc =
    std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&, std::string_view)>;

// What the label document reads; labels, letterhead, now and zone are
// required, logo, switches and the dispensing check optional.
struct PatientLabelParts {
  std::shared_ptr<const domain::weighing::OrderSource> orders{};
  documents::renderers::LetterheadFunc letterhead{};
  LabelLogoFunc logo{};
  clock::NowFunc now{};
  SwitchesFunc switches{};
  DispensableFunc dispensable{};
  const date::time_zone* zone = nullptr;
  logx::Logger log{};
};

class PatientLabels {
 public:
  // One page per label of the position (counted from 0) or of every
  // position, dated with produced_at (the clock's now when zero) as a day
  // in the pharmacy's zone; named "etikett-<order>", for one position
  // followed by "-position-<n>" counted from 1. Refusals are print errors
  // of the label kind: validation.required for a number that does not
  // parse, the weighing fault's code for a filling that may not go out (a
  // patient label would read as dispensable), the label fault's code and Max,
  // internal.not_implemented for a letterhead without name, document.unsupported_type when the
  // layout fails; other failures come back unchanged.
  errs::Result<domain::printing::Document> Document(const ctx::Context& c, const tenant::ID& tenant,
                                                    std::string_view order,
                                                    std::optional<std::int64_t> position,
                                                    clock::Instant produced_at) const;

 private:
  friend std::optional<PatientLabels> NewPatientLabels(PatientLabelParts parts);
  explicit PatientLabels(PatientLabelParts parts)
      : labels_(parts.orders), parts_(std::move(parts)) {}

  domain::printing::patient::Service labels_;
  PatientLabelParts parts_;
};

// None without order source, letterhead or clock; none without a zone
// either, which is a wiring fault and logged at error level.
std::optional<PatientLabels> NewPatientLabels(PatientLabelParts parts);

// The prescription PDF of an order, marked with the pharmacy's watermark
// and, when switched on, the order number's barcode.
class PrescriptionDocuments {
 public:
  PrescriptionDocuments(documents::renderers::OrderDocumentFetch source, WatermarkFunc marks,
                        SwitchesFunc switches)
      : source_(std::move(source)), marks_(std::move(marks)), switches_(std::move(switches)) {}

  // "rezept-<order>". validation.required for a number that does not
  // parse, internal.not_implemented for an order the source does not know
  // (print errors of the prescription kind); bytes that are no PDF, or a PDF
  // that cannot be marked or barcoded, document.invalid_pdf with the cause.
  errs::Result<domain::printing::Document> Document(const ctx::Context& c, const tenant::ID& tenant,
                                                    std::string_view order) const;
  // The watermark across every page; an empty watermark leaves the PDF.
  errs::Result<std::string> Marked(const ctx::Context& c, const tenant::ID& tenant,
                                   std::string pdf) const;
  // The order's barcode on every page when the switches ask for it.
  errs::Result<std::string> Barcoded(const ctx::Context& c, const tenant::ID& tenant,
                                     std::string pdf, std::string_view order) const;

 private:
  documents::renderers::OrderDocumentFetch source_;
  WatermarkFunc marks_;
  SwitchesFunc switches_;  // may be empty: no barcode
};

// The text's Code 128 barcode in the lower left corner of every page wide
// enough for it with 24 pt on either side; an empty text, or one Code 128
// cannot encode, leaves the PDF unchanged.
errs::Result<std::string> PrescriptionBarcode(std::string_view pdf, std::string_view text);

class OrderConfirmationDocuments {
 public:
  explicit OrderConfirmationDocuments(documents::renderers::OrderDocumentFetch source)
      : source_(std::move(source)) {}
  // "bestellbestaetigung-<order>" (see FetchedOrderDocument).
  errs::Result<domain::printing::Document> Document(const ctx::Context& c, const tenant::ID& tenant,
                                                    std::string_view order) const;

 private:
  documents::renderers::OrderDocumentFetch source_;
};

// The invoice as the renderer's document.
errs::Result<domain::printing::Document> InvoiceDocument(
    const documents::renderers::InvoiceDocuments& invoices, const ctx::Context& c,
    const tenant::ID& tenant, std::string_view order);

// The carrier label stored for an order.
class ShippingDocuments {
 public:
  // Either may be absent.
  ShippingDocuments(std::shared_ptr<domain::shipping::LabelRepository> records,
                    std::shared_ptr<const domain::shipping::Recoverer> recoverer)
      : records_(std::move(records)), recoverer_(std::move(recoverer)) {}

  // internal.unavailable without label records (or, for a label stored by
  // URL alone, without recoverer); document.not_found without a stored
  // label or one with neither document nor URL; the order number's and the
  // recovery's failures unchanged.
  errs::Result<domain::printing::Document> StoredDocument(const ctx::Context& c,
                                                          const tenant::ID& tenant,
                                                          std::string_view order) const;

 private:
  std::shared_ptr<domain::shipping::LabelRepository> records_;
  std::shared_ptr<const domain::shipping::Recoverer> recoverer_;
};

// At most 10 MiB starting with "%PDF-", else internal.not_implemented of
// the shipping-label kind; named by the stored file name (made safe), else
// the carrier's file name of the order.
errs::Result<domain::printing::Document> ShippingPrintDocument(
    const domain::shipping::Label& label);

inline constexpr std::size_t kMaxShippingLabelBytes = 10'485'760;

// The order documents of the dashboard, finding a prescription document by
// the id of its inbox entry as well.
class KeyedPrescriptionDocuments final : public domain::orders::DocumentSource {
 public:
  KeyedPrescriptionDocuments(std::shared_ptr<domain::orders::DocumentSource> inner,
                             std::shared_ptr<domain::prescriptions::PrescriptionInbox> rows)
      : inner_(std::move(inner)), rows_(std::move(rows)) {}

  errs::Result<std::string> Invoice(const ctx::Context& c, const tenant::ID& tenant,
                                    std::string_view order) override;
  errs::Result<std::string> OrderConfirmation(const ctx::Context& c, const tenant::ID& tenant,
                                              std::string_view order) override;
  errs::Result<std::string> Prescription(const ctx::Context& c, const tenant::ID& tenant,
                                         std::string_view order) override;
  // The document of the inbox entry with that id: document.not_found when
  // no entry has it or the entry names no document.
  errs::Result<std::string> PrescriptionDocument(const ctx::Context& c, const tenant::ID& tenant,
                                                 std::string_view entry) override;

 private:
  std::shared_ptr<domain::orders::DocumentSource> inner_;
  std::shared_ptr<domain::prescriptions::PrescriptionInbox> rows_;
};

// The order routes' document source: none without the dashboard's, the
// dashboard's alone without an inbox, else both keyed together.
std::shared_ptr<domain::orders::DocumentSource> OrderDocumentSourceOf(
    std::shared_ptr<domain::orders::DocumentSource> dashboard,
    std::shared_ptr<domain::prescriptions::PrescriptionInbox> inbox);

}  // namespace kalvento::documents::printdocuments
