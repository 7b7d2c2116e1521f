#pragma once

// The printing of the installation: the print parts collected from the
// store, the settings, the shipping routes' label records and, except on
// the server's own native installation, the printers of the configured
// printing mode; the print service built from them with its test printer.

#include <functional>
#include <memory>
#include <string>

#include "app/wiring/print_sources.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/weighing/record.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/shipping/shipping_routes.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/platform/logx/logger.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/setup/repository.h"
#include "internal/services/startup/config.h"
#include "internal/store/store.h"

namespace date {
class time_zone;
}

namespace kalvento::app::wiring {

struct PrintInputs {
  const startup::Config* config = nullptr;
  logx::Logger log{};
  std::shared_ptr<store::Store> store{};
  std::shared_ptr<repository::settings::Repository> settings{};
  std::shared_ptr<const setup::Repository> setup{};
  // The stations' print profiles (the station routes').
  std::shared_ptr<domain::stations::PrintProfiles> profiles{};
  // The stored carrier labels and their recovery (the shipping routes').
  const httpapi::shipping::ShippingDeps* shipping = nullptr;
  // The dashboard's order documents (invoices, order confirmations); none
  // until the shop integration is wired.
  std::shared_ptr<domain::orders::DocumentSource> documents{};
  // The orders of the shop behind working forms, labels and batch runs.
  PrintOrders orders{};
  // Stands in for the shop's orders behind labels and drawn prescriptions
  // when present; tests only.
  std::shared_ptr<const domain::weighing::OrderSource> label_orders{};
  // Whether the pharmacy prints in test mode: a demonstration always does.
  std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)> rehearsal{};
  const date::time_zone* location = nullptr;
};

// The print routes' record: empty when the service cannot be built (logged).
httpapi::printing::PrintingDeps BuildPrinting(const PrintInputs& in);

}  // namespace kalvento::app::wiring
