#include "app/wiring/print_parts.h"

#include "app/runtime/demonstration.h"
#include "internal/documents/printdocuments/documents.h"
#include "internal/documents/printservice/printservice.h"
#include "internal/documents/testprint/testprint.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/stations/lock_registry.h"
#include "internal/integrations/pharmacylogo/pharmacylogo.h"
#include "internal/integrations/printing/modes.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/printing/repository.h"
#include "internal/repository/stations/order_locks.h"
#include "internal/repository/weighing/release_guard.h"
#include "internal/repository/weighing/repository.h"
#include "internal/services/demoseed/demonstration.h"
#include "internal/services/partnerconnections/telemedicine_open.h"

namespace kalvento::app::wiring {

namespace printservice = ::kalvento::documents::printservice;

namespace printdocuments = ::kalvento::documents::printdocuments;

namespace {

// The logos over the settings, kept together for the labels' lifetime.
struct Logos {
  explicit Logos(repository::settings::Repository& settings, logx::Logger log)
      : store(settings), logos(store, store, nullptr, clock::Now, std::move(log)) {}
  pharmacylogo::SettingsLogos store;
  pharmacylogo::PharmacyLogos logos;
};

}  // namespace

httpapi::printing::PrintingDeps BuildPrinting(const PrintInputs& in) {
  namespace ps = printservice;
  std::shared_ptr<repository::settings::Repository> settings = in.settings;
  ps::Parts parts;
  parts.logger = in.log;
  parts.profiles = in.profiles;
  // The server's own installation prepares documents for its workstations
  // and opens no printers of its own.
  std::string printer_kind;
  if (!in.config->NativeServer().has_value()) {
    integrations::printing::OpenedPrinters opened = integrations::printing::OpenPrinters(
        in.config->Inner().integrations.printing.mode, clock::Now, in.log);
    parts.device = opened.device;
    // The print client tells what became of a job and lists its printers;
    // it admits documents without a window of its own.
    parts.device_companions = {
        .dispatcher = opened.device.get(), .admission = nullptr, .inventor = opened.device.get()};
    printer_kind = opened.mode;
  }
  parts.log =
      std::make_shared<ps::PrintLog>(std::make_shared<repository::printing::Repository>(*in.store));
  parts.locks = std::make_shared<domain::printing::RegistryLocks>(domain::stations::NewLockRegistry(
      repository::stations::NewPrintLeases(*in.store), runtime::MintLeaseID));
  parts.blank_orders = in.orders.blank;
  parts.local_blank_orders = in.orders.local_blank;
  parts.label_orders = in.label_orders != nullptr ? in.label_orders : in.orders.label;
  parts.local_label_orders = in.label_orders != nullptr ? in.label_orders : in.orders.local_label;
  if (in.orders.batch != nullptr) {
    parts.batch_orders = std::make_shared<ps::BatchOrders>(in.orders.batch);
  }
  parts.filed = std::make_shared<repository::weighing::Repository>(*in.store);
  // A filling outside its tolerance gets no patient label until the
  // pharmacy's deviation rule lets it go out, as it would its status.
  parts.dispensable = [guard = repository::weighing::ReleaseGuardOver(
                           parts.filed,
                           [settings](const ctx::Context& c, const tenant::ID& t) {
                             return settings->BlockStatusOnToleranceDeviation(c, t);
                           })](const ctx::Context& c, const tenant::ID& t,
                               std::string_view order) -> errs::Result<void> {
    // A number the orders cannot hold has no protocol to check.
    errs::Result<domain::orders::OrderNumber> number = domain::orders::ParseOrderNumber(order);
    if (!number) return {};
    return guard(c, t, *number);
  };
  parts.prescription_marks = [settings](const ctx::Context& c, const tenant::ID& t) {
    return settings->PrescriptionWatermark(c, t);
  };
  if (std::shared_ptr<domain::orders::DocumentSource> documents = in.documents) {
    parts.invoices = [documents](const ctx::Context& c, const tenant::ID& t,
                                 std::string_view order) {
      return documents->Invoice(c, t, order);
    };
    parts.confirmations = [documents](const ctx::Context& c, const tenant::ID& t,
                                      std::string_view order) {
      return documents->OrderConfirmation(c, t, order);
    };
  }
  if (in.shipping != nullptr) {
    parts.shipping = std::make_shared<const printdocuments::ShippingDocuments>(
        in.shipping->records, in.shipping->documents);
  }
  parts.letterhead = [settings](const ctx::Context& c, const tenant::ID& t) {
    return settings->Letterhead(c, t);
  };
  auto logos = std::make_shared<Logos>(*settings, in.log);
  parts.label_logo = [settings, logos](const ctx::Context& c, const tenant::ID& t) {
    return logos->logos.LabelLogo(c, t);
  };
  parts.templates = [settings](const ctx::Context& c, const tenant::ID& t) {
    return settings->ProtocolTemplates(c, t);
  };
  parts.details = [settings](const ctx::Context& c, const tenant::ID& t) {
    return settings->ProtocolDetails(c, t);
  };
  parts.clock = clock::Now;
  parts.rehearsal = in.rehearsal;
  parts.switches = [settings](const ctx::Context& c, const tenant::ID& t) {
    return settings->DocumentSwitches(c, t);
  };
  parts.demo = [setup = in.setup](const ctx::Context& c) -> errs::Result<bool> {
    if (setup == nullptr) return false;
    return setup->Demo(c);
  };
  parts.location = in.location;
  // A demonstration draws its prescriptions from the items of its local
  // orders for fulfilment; a real installation prints the documents filed
  // with the dashboard (or its prescription inbox).
  services::partnerconnections::PrescriptionFetch drawn;
  std::shared_ptr<const domain::weighing::OrderSource> drawn_from =
      in.label_orders != nullptr ? in.label_orders : in.orders.local_blank;
  if (drawn_from != nullptr && in.location != nullptr) {
    auto demo_prescriptions =
        std::make_shared<const demoseed::DemoPrescriptions>(drawn_from, parts.demo, in.location);
    drawn = [demo_prescriptions](const ctx::Context& c, const tenant::ID& t,
                                 std::string_view order) {
      return demo_prescriptions->Prescription(c, t, order);
    };
  }
  services::partnerconnections::PrescriptionFetch filed;
  if (std::shared_ptr<domain::orders::DocumentSource> documents = in.documents) {
    filed = [documents](const ctx::Context& c, const tenant::ID& t, std::string_view order) {
      return documents->Prescription(c, t, order);
    };
  }
  if (drawn || filed) {
    parts.prescriptions = services::partnerconnections::PrescriptionSources(
        parts.demo, std::move(drawn), std::move(filed));
  }

  httpapi::printing::PrintingDeps deps;
  deps.service = ps::NewPrintService(parts);
  if (deps.service == nullptr) return deps;
  if (in.location != nullptr) {
    deps.test_printer = deps.service->TestPrinter(in.location, documents::testprint::ForType);
  }
  deps.simulated = parts.device != nullptr && printer_kind == "simulated";
  return deps;
}

}  // namespace kalvento::app::wiring
