// The printing step: the print service over the order documents, the
// stored carrier labels and a demonstration's own prescription sheets.

#include "app/wiring/handler_parts.h"
#include "app/wiring/print_parts.h"
#include "app/wiring/print_sources.h"
#include "app/wiring/weighing_parts.h"
#include "internal/documents/printdocuments/documents.h"
#include "internal/domain/consumables/service.h"
#include "internal/repository/consumables/repository.h"
#include "internal/services/demoseed/demo_documents.h"
#include "internal/services/setup/repository.h"

namespace kalvento::app::wiring {

namespace printdocuments = ::kalvento::documents::printdocuments;

namespace {

// A demonstration's orders open the sample prescription sheet it draws for
// each of them, from the order as from its details; nothing changes for a
// real installation. Without the orders or the zone there is nothing to
// draw from and the routes stay as wired.
void WireDemonstrationPrescriptions(httpapi::Options& o, const PrintOrders& orders,
                                    std::shared_ptr<const setup::Repository> setup,
                                    const date::time_zone* location) {
  if (orders.local_label == nullptr || location == nullptr || setup == nullptr) return;
  const demoseed::DemoFunc demo = [setup](const ctx::Context& c) { return setup->Demo(c); };
  auto drawn =
      std::make_shared<const demoseed::DemoPrescriptions>(orders.local_label, demo, location);
  o.orders.documents = demoseed::DemoOrderDocumentsOf(o.orders.documents, std::move(drawn), demo);
  if (o.orders.details != nullptr) {
    o.orders.details = demoseed::DemoOrderDetailsOf(o.orders.details, nullptr, demo).reader;
  }
  if (o.orders.cached_details != nullptr) {
    // The held details stay kept under their stamps, with the demonstration's.
    demoseed::DemoOrderDetails cached =
        demoseed::DemoOrderDetailsOf(o.orders.cached_details, o.orders.cached_stamps, demo);
    o.orders.cached_details = std::move(cached.reader);
    o.orders.cached_stamps = cached.stamps;
  }
}

}  // namespace

errs::Result<void> AddPrinting(HandlerParts& p) {
  httpapi::Options& o = p.o;
  // The order routes find a prescription by its inbox entry as well as in
  // the dashboard's documents (the domain wiring's), where both exist.
  o.orders.documents = printdocuments::OrderDocumentSourceOf(o.orders.documents, p.record->inbox);
  const PrintOrders print_orders =
      PrintOrdersOf(*p.record, OrderWorkflowOf(*p.record, o.orders.workflow, p.demo_mode));
  // Printing draws a demonstration's sheets itself; it prints the platform's
  // documents as they are.
  const std::shared_ptr<domain::orders::DocumentSource> platform_documents = o.orders.documents;
  WireDemonstrationPrescriptions(o, print_orders, p.setup_repo, p.location);
  o.printing = BuildPrinting({.config = &p.config,
                              .log = p.log,
                              .store = p.st,
                              .settings = p.settings_repo,
                              .setup = p.setup_repo,
                              .profiles = o.stations.printers,
                              .shipping = &o.shipping,
                              .documents = platform_documents,
                              .orders = print_orders,
                              .label_orders = p.options.label_orders,
                              .rehearsal = p.demo_mode,
                              .location = p.location});
  p.printing = o.printing;
  // The product types' one-off documents print through the same service.
  o.product_types.printer = ProductTypePrinterOf(o.printing.service);
  o.consumables.service = std::make_shared<const domain::consumables::Service>(
      std::make_unique<repository::consumables::Repository>(*p.st));
  return {};
}

}  // namespace kalvento::app::wiring
