#pragma once

// The server administration console of a native server: the management
// service with its administrator sessions and pairing, the connection file
// exporter, and every page's source, built over the runtime's services and
// the API options, and wrapped in the console's own chain. The server's
// window serves it in-process.

#include <memory>
#include <string>

#include "app/wiring/native_server_parts.h"
#include "app/wiring/server_management_parts.h"
#include "internal/domain/orders/services.h"
#include "internal/httpapi/console/console.h"
#include "internal/httpapi/options.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/server/recoverytarget/target.h"
#include "internal/services/startup/config.h"
#include "internal/store/store.h"

namespace date {
class time_zone;
}

namespace kalvento::app::wiring {

struct ApplicationHTTPInputs {
  std::shared_ptr<store::Store> store{};
  const startup::Config* config = nullptr;
  const NativeServerParts* native = nullptr;
  // The management service, administrator sessions and pairing the console
  // shares with the network runtime, so both see one workstation list.
  const ServerManagementParts* management = nullptr;
  // The partner-data sources AddServerConsoleSources filled, and the step
  // after a demonstration set-up.
  httpapi::console::Sources sources{};
  // The delivery options of the shop catalogue, for the shared settings.
  std::shared_ptr<domain::orders::DeliveryOptionsReader> deliveries{};
  // The partner-data retrieval of the server.
  app::connections::DataRetrieval retrieval{};
  // The recovery target the console configures and a restore imports into.
  std::shared_ptr<recoverytarget::Target> recovery_target{};
  // The staff service the console's staff page administers.
  std::shared_ptr<domain::staff::Service> staff{};
  const date::time_zone* location = nullptr;
  logx::Logger log{logx::Default()};
};

// The server administration application: the console over the completed
// API options (their analytics, inventory, order locks, staff and chain
// members) with its sources.
errs::Result<httpx::Handler> NewApplicationHTTP(ApplicationHTTPInputs in,
                                                const httpapi::Options& options);

}  // namespace kalvento::app::wiring
