#include "app/wiring/network_devices.h"

#include <utility>

#include "app/networkprint/coordinator.h"
#include "app/wiring/release_parts.h"
#include "internal/documents/printservice/printservice.h"
#include "internal/httpapi/network_hardware_gate.h"
#include "internal/httpapi/network_identity.h"
#include "internal/httpapi/network_pairing.h"
#include "internal/httpapi/network_printing.h"
#include "internal/integrations/release/approver.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/printing/repository.h"
#include "internal/repository/stations/repository.h"

namespace kalvento::app::wiring {

namespace printservice = ::kalvento::documents::printservice;
namespace {

// The coordinator as the print route calls it.
class CoordinatorPrinting final : public httpapi::NetworkPrintService {
 public:
  explicit CoordinatorPrinting(std::unique_ptr<networkprinting::Coordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}
  errs::Result<networkprinting::Answer> Call(const ctx::Context& c,
                                             const networkprinting::Call& call) override {
    return coordinator_->Call(c, call);
  }

 private:
  std::unique_ptr<networkprinting::Coordinator> coordinator_;
};

}  // namespace

errs::Result<httpx::Handler> NetworkDevices::DeviceHandler(
    const tenant::ID& tenant, const networkpairing::Device& device,
    std::shared_ptr<signin::AccountSource> accounts,
    std::shared_ptr<networkhardware::Bound> hardware) const {
  // The approving pharmacist is confirmed through the device's own account
  // operations.
  std::shared_ptr<const integrations::release::Authenticator> approver;
  if (accounts != nullptr) {
    KV_ASSIGN_OR_RETURN(approver, integrations::release::NewAuthenticator(
                                      std::make_shared<ApproverRegistry>(accounts)));
  }
  KV_ASSIGN_OR_RETURN(
      httpx::Handler handler,
      httpapi::NewNetworkDeviceHandler(
          server_, httpapi::NetworkDeviceOptions{
                       .hardware = std::move(hardware),
                       .local_printing = printing_,
                       .local_print_max_document_bytes = networkprint::kMaxDocumentBytes,
                       .tenant = tenant,
                       .id = device.id,
                       .name = device.name,
                       .enrollment_generation = device.enrollment_generation,
                       .workstations = stations_,
                       .accounts = std::move(accounts),
                       .approver = std::move(approver),
                   }));
  handler = httpapi::NetworkHardwareGate(std::move(handler), /*relaying_allowed=*/true, server_);
  return httpapi::WithNetworkDeviceIdentity(std::move(handler), tenant, server_, device);
}

errs::Result<httpx::Handler> NetworkDevices::PairingHandler(
    std::shared_ptr<servermanagement::NetworkPairingService> pairing) const {
  return httpapi::NewNetworkPairing(std::move(pairing), clock::Now, server_);
}

std::shared_ptr<const NetworkDevices> NewNetworkDevices(const httpapi::Options& server,
                                                        std::shared_ptr<store::Store> st,
                                                        const logx::Logger& log) {
  std::shared_ptr<httpapi::NetworkPrintService> printing;
  errs::Result<std::unique_ptr<networkprinting::Coordinator>> coordinator =
      networkprint::NewNetworkPrintCoordinator(
          st, networkprint::CoordinatorParts{
                  .service = server.printing.service,
                  .log = std::make_shared<printservice::PrintLog>(
                      std::make_shared<repository::printing::Repository>(*st)),
                  .actor = httpapi::NetworkPrintActor,
                  .product_types = server.product_types,
                  .clock = clock::Now,
              });
  if (coordinator) {
    printing = std::make_shared<CoordinatorPrinting>(std::move(*coordinator));
  } else {
    log.Warn("app: workstations cannot print through the server", "error",
             coordinator.error().Message());
  }
  return std::make_shared<const NetworkDevices>(
      server, std::move(printing), std::make_shared<repository::stations::Repository>(*st));
}

}  // namespace kalvento::app::wiring
