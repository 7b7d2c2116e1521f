#pragma once

// The print service of the server edition assembled from the print parts the
// composition root collects: the renderer that turns a print request into a
// named PDF from the document source of its kind, the print log over the
// tenant's print-log repository, the stations' print profiles and the order
// facts of batch runs. Everything here is built once and holds no state of
// its own; the run board belongs to the service.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/documents/printdocuments/documents.h"
#include "internal/documents/renderers/blankprotocol.h"
#include "internal/documents/renderers/filedprotocol.h"
#include "internal/documents/renderers/invoicedocument.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/printing/ports.h"
#include "internal/domain/printing/service.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/weighing/record.h"
#include "internal/platform/logx/logger.h"
#include "internal/repository/printing/repository.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::printservice {
class PrintLog;

// What the print service is built from; every member may be absent.
struct Parts {
  std::shared_ptr<domain::stations::PrintProfiles> profiles{};
  std::shared_ptr<domain::printing::Device> device{};
  // What device offers besides sending, into device's own object.
  domain::printing::DeviceCompanions device_companions{};
  // Also the reader of an order's first label date.
  std::shared_ptr<PrintLog> log{};
  std::shared_ptr<domain::printing::Locks> locks{};
  std::shared_ptr<domain::printing::Orders> batch_orders{};
  // The weighing orders behind blank forms (with the working-form check)
  // and behind patient labels (admitting every order), each from the shop
  // and from the locally held order details.
  std::shared_ptr<const domain::weighing::OrderSource> blank_orders{};
  std::shared_ptr<const domain::weighing::OrderSource> local_blank_orders{};
  std::shared_ptr<const domain::weighing::OrderSource> label_orders{};
  std::shared_ptr<const domain::weighing::OrderSource> local_label_orders{};
  std::shared_ptr<domain::weighing::ProtocolRepository> filed{};
  // Whether a filling may go out; its patient label is refused otherwise.
  printdocuments::DispensableFunc dispensable{};
  documents::renderers::OrderDocumentFetch prescriptions{};
  printdocuments::WatermarkFunc prescription_marks{};
  documents::renderers::OrderDocumentFetch invoices{};
  documents::renderers::OrderDocumentFetch confirmations{};
  std::shared_ptr<const printdocuments::ShippingDocuments> shipping{};
  documents::renderers::LetterheadFunc letterhead{};
  printdocuments::LabelLogoFunc label_logo{};
  documents::renderers::TemplatesFunc templates{};
  documents::renderers::ProtocolDetailsFunc details{};
  clock::NowFunc clock{};
  domain::printing::TestModeFunc rehearsal{};
  printdocuments::SwitchesFunc switches{};
  documents::renderers::DemoFunc demo{};
  // The pharmacy's zone; without it no dated document is built.
  const date::time_zone* location = nullptr;
  logx::Logger logger{};
};

// Turns a print request into a named PDF from the source of its kind.
class Renderer final : public domain::printing::Renderer {
 public:
  struct Sources {
    std::optional<documents::renderers::BlankProtocols> blank{};
    std::optional<printdocuments::PatientLabels> labels{};
    std::optional<printdocuments::PrescriptionDocuments> prescriptions{};
    std::optional<documents::renderers::InvoiceDocuments> invoices{};
    std::optional<printdocuments::OrderConfirmationDocuments> confirmations{};
    std::optional<documents::renderers::FiledProtocols> filed{};
    std::shared_ptr<const printdocuments::ShippingDocuments> shipping{};
    printdocuments::SwitchesFunc switches{};
  };
  explicit Renderer(Sources sources) : s_(std::move(sources)) {}

  // A blank request answers only the protocol's blank form; every other
  // request passes SwitchedOff first. A kind without source, and kinds 6, 9
  // and undefined ones, are internal.not_implemented; a barcode or QR code
  // that cannot be made document.unsupported_type (print errors with the
  // kind). Source failures come back unchanged.
  errs::Result<domain::printing::Document> Render(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::printing::Request& request) override;
  // document.switched_off (parameter "setting") for a label or protocol
  // switched off in the settings, internal.error when the switches cannot
  // be read; none for every other kind or without switches.
  errs::Error SwitchedOff(const ctx::Context& c, const tenant::ID& tenant,
                          domain::doctype::Type doc) const;

 private:
  Sources s_;
};

// The print log over the tenant's print-log repository.
class PrintLog final : public domain::printing::Log,
                       public domain::printing::OriginalLabelDateReader {
 public:
  explicit PrintLog(std::shared_ptr<repository::printing::Repository> repo)
      : repo_(std::move(repo)) {}

  errs::Result<domain::printing::Record> Get(const ctx::Context& c, const tenant::ID& tenant,
                                             std::string_view id) override;
  errs::Result<domain::printing::LogPage> List(const ctx::Context& c, const tenant::ID& tenant,
                                               const domain::printing::LogQuery& query) override;
  // A kind without wire key (0, 6) is refused by the repository.
  errs::Result<void> Record(const ctx::Context& c, const tenant::ID& tenant, clock::Instant at,
                            const domain::printing::LogEntry& entry) override;
  errs::Result<clock::Instant> OriginalLabelDate(const ctx::Context& c, const tenant::ID& tenant,
                                                 std::string_view order) override;

 private:
  std::shared_ptr<repository::printing::Repository> repo_;
};

// The repository's attempt of a log entry and the record of an entry; a
// stored kind that names no document type reads as kind 0.
repository::printing::Attempt AttemptOf(const domain::printing::LogEntry& entry);
domain::printing::Record RecordOf(const repository::printing::Entry& entry);

class PrintProfiles final : public domain::printing::Profiles {
 public:
  explicit PrintProfiles(std::shared_ptr<domain::stations::PrintProfiles> profiles)
      : profiles_(std::move(profiles)) {}
  errs::Result<domain::stations::PrintProfile> PrintProfile(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::stations::StationID& station) override;

 private:
  std::shared_ptr<domain::stations::PrintProfiles> profiles_;
};

// The order facts of a batch run from the shop's order source.
class BatchOrders final : public domain::printing::Orders {
 public:
  explicit BatchOrders(std::shared_ptr<domain::orders::Reader> src) : src_(std::move(src)) {}
  // kErrUnknownOrder for a number that does not parse and an order the
  // shop does not know; order.source_mismatch when the source answers
  // another order; the source's other failures unchanged.
  errs::Result<domain::printing::BatchOrder> BatchOrder(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        std::string_view number) override;

 private:
  std::shared_ptr<domain::orders::Reader> src_;
};

// The print renderer of the parts; the preview renderer is the same over
// the local order sources and without carrier labels.
std::unique_ptr<Renderer> RendererOf(const Parts& parts);
std::unique_ptr<Renderer> PreviewRendererOf(const Parts& parts);

// The service's dependencies from the parts.
domain::printing::Dependencies PrintDeps(const Parts& parts);

// The service, or none when its constructor refuses (logged at error level
// as "app: the print surface could not be built").
std::unique_ptr<const domain::printing::Service> NewPrintService(const Parts& parts);

}  // namespace kalvento::documents::printservice
