/*
 * Builds what paired workstations are served from: the server's options, a print service and the
 * station table. Printing is optional, so a coordinator that cannot be built costs the
 * workstations only their printing and leaves the rest in place.
 */
#include "app/wiring/network_devices.h"

#include <utility>

#include "internal/documents/printservice/printservice.h"
#include "internal/httpapi/networkdevice/network_printing.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/printing/repository.h"
#include "internal/repository/stations/repository.h"
#include "internal/services/network/networkprinting/server_coordinator.h"

namespace kalvento::app::wiring {

namespace printservice = ::kalvento::documents::printservice;

std::shared_ptr<const NetworkDevices> NewNetworkDevices(const httpapi::Options& server,
                                                        std::shared_ptr<store::Store> st,
                                                        repository::readcache::Cache* read_cache,
                                                        const logx::Logger& log) {
  std::unique_ptr<httpapi::networkdevice::NetworkPrintService> printing;
  // The store pointer is copied into the coordinator, not moved, because the print log and the
  // station table below still need it.
  errs::Result<std::unique_ptr<networkprinting::Coordinator>> coordinator =
      networkprinting::NewNetworkPrintCoordinator(
          st, networkprinting::CoordinatorParts{
                  .service = server.printing.service,
                  .log = std::make_shared<printservice::PrintLog>(
                      std::make_shared<repository::printing::Repository>(*st)),
                  .actor = httpapi::networkdevice::NetworkPrintActor,
                  .product_types = {.types = server.product_types.types,
                                    .documents = server.product_types.documents},
                  .clock = clock::Now,
              });
  // On failure printing stays null and is passed on like that. The warning carries the cause, as
  // the caller gets no error from this function.
  if (coordinator) {
    printing = httpapi::network::CoordinatorPrintService(std::move(*coordinator));
  } else {
    log.Warn("app: workstations cannot print through the server", "error",
             coordinator.error().Message());
  }
  // The cache is handed on as a plain pointer, so its ownership stays with the caller.
  return std::make_shared<const NetworkDevices>(
      server, std::move(printing),
      std::make_shared<repository::stations::Repository>(*st, read_cache));
}

}  // namespace kalvento::app::wiring
