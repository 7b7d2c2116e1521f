#pragma once

// The opening of the shop over the pharmacy dashboard for the integrations
// record: the lazy transport's view of the set-up connection, the opening
// itself, and whether lot expiry can be offered.

#include <memory>

#include "app/connections/integrations.h"
#include "internal/integrations/dashboardshop/interim.h"
#include "internal/kernel/config/config.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/partnerconnections/setup_connection.h"

namespace date {
class time_zone;
}

namespace kalvento::app::connections {

// The lazy transport's view of the installation's set-up connection: its
// nativeness, its demonstration switch, and as the load the pharmacy's
// dashboard account, read with the connection's own refusals.
integrations::dashboardshop::SetupInterimConnection InterimConnectionOf(
    std::shared_ptr<services::partnerconnections::SetupConnection> connection);

// What the interim connection is opened with.
struct InterimOpening {
  // The configured pharmacy (KALVENTO_PHARMACY).
  tenant::ID pharmacy{};
  clock::NowFunc now{};
  // The installation's set-up connection; may be absent.
  std::shared_ptr<services::partnerconnections::SetupConnection> setup{};
  // The start-up settings of the dashboard, its dry-run text included.
  config::TelemedicineConfig telemedicine{};
  // The pharmacy's zone for the transport's office cut-offs.
  const date::time_zone* zone = nullptr;
  // The locally held order details the analytics range source is paired
  // with; may be absent.
  std::shared_ptr<integrations::shop::LocalOrderDetails> local{};
};

// Opens the shop over the dashboard when the prescriptions come from the
// dashboard adapter and there is a shop pool: lazily for the pharmacy the
// set-up record owns (always on a native installation), else at once for
// the configured pharmacy. Fills the dashboard interim, the canceller, the
// shipment source and the range sources where none is set yet, the order
// mutation coordinator and the coordinated order writer. Any other source,
// or no pool, opens nothing. The dry-run text's refusal, and the
// transport's, are returned.
errs::Result<void> OpenInterim(Integrations& integrations, const InterimOpening& opening);

// Lot expiry can be offered in a demonstration, or when both a batch source
// and a reservation source are wired; never without integrations.
bool InventoryExpiryAvailable(const Integrations* integrations);

}  // namespace kalvento::app::connections
