/*
 * Assembles the handler that serves one paired device and keeps it for later requests.
 * DeviceHandler looks for a kept handler that matches device and hardware, has Build make one if
 * there is none, and returns a thin wrapper that puts the caller's accounts into each request's
 * context. A kept handler is built over the shared request_accounts_, so it can serve requests
 * with different accounts. The map of kept handlers changes over time and is guarded by mu_.
 */
#include "internal/httpapi/network/network_devices.h"

#include <utility>

#include "internal/httpapi/network/network_hardware_gate.h"
#include "internal/httpapi/network/network_pairing.h"
#include "internal/httpapi/networkdevice/network_device_handler.h"
#include "internal/integrations/release/approver.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/network/networkprinting/server_coordinator.h"
#include "internal/services/signin/release_accounts.h"

namespace kalvento::httpapi::network {
namespace {

// The coordinator as the print route calls it.
class CoordinatorPrinting final : public networkdevice::NetworkPrintService {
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

NetworkDevices::NetworkDevices(Options server,
                               std::shared_ptr<networkdevice::NetworkPrintService> printing,
                               std::shared_ptr<domain::stations::WorkstationRepository> stations)
    : server_(std::move(server)),
      printing_(std::move(printing)),
      stations_(std::move(stations)),
      request_accounts_(std::make_shared<networkdevice::RequestAccounts>()) {}

errs::Result<httpx::Handler> NetworkDevices::DeviceHandler(
    const tenant::ID& tenant, const networkpairing::Device& device,
    std::shared_ptr<signin::AccountSource> accounts,
    std::shared_ptr<networkhardware::Bound> hardware) const {
  // Without accounts there is nothing to approve through; such a handler
  // is not kept.
  if (accounts == nullptr) return Build(tenant, device, nullptr, std::move(hardware));
  // The key names the device, not its state: after a new name or enrollment generation the key is
  // the same, so the outdated entry is replaced and does not pile up.
  const std::pair<std::string, std::string> key{tenant.String(), device.id};
  std::shared_ptr<const httpx::Handler> handler;
  {
    // The lock covers the lookup only. Two requests that both miss may each build a handler; the
    // later insert wins, and the other handler lives on in the wrapper that holds it.
    sync::MutexLock lock(mu_);
    auto it = kept_.find(key);
    // The hardware is compared by pointer, so another Bound object counts as a change even if its
    // content is alike.
    if (it != kept_.end() && it->second.device == device && it->second.hardware == hardware) {
      handler = it->second.handler;
    }
  }
  if (handler == nullptr) {
    // A failure returns before the insert, so nothing is kept and the next request tries again.
    // The hardware is copied because the entry needs it too.
    KV_ASSIGN_OR_RETURN(httpx::Handler built, Build(tenant, device, request_accounts_, hardware));
    handler = std::make_shared<const httpx::Handler>(std::move(built));
    sync::MutexLock lock(mu_);
    kept_.insert_or_assign(key, Kept{.device = device, .hardware = hardware, .handler = handler});
  }
  return httpx::Handler([handler = std::move(handler), accounts = std::move(accounts)](
                            httpx::ResponseWriter& w, httpx::Request& r) {
    // Has to come before the call: the kept handler was built without these accounts, and the
    // context is how they get to it.
    r.context = networkdevice::WithRequestAccounts(r.context, accounts);
    (*handler)(w, r);
  });
}

errs::Result<httpx::Handler> NetworkDevices::Build(
    const tenant::ID& tenant, const networkpairing::Device& device,
    std::shared_ptr<signin::AccountSource> accounts,
    std::shared_ptr<networkhardware::Bound> hardware) const {
  // The approving pharmacist is confirmed through the device's own account
  // operations.
  std::shared_ptr<const integrations::release::Authenticator> approver;
  // Without accounts the approver stays null. The accounts are copied here because they are moved
  // into the device options further down.
  if (accounts != nullptr) {
    KV_ASSIGN_OR_RETURN(approver, integrations::release::NewAuthenticator(
                                      std::make_shared<signin::ApproverRegistry>(accounts)));
  }
  KV_ASSIGN_OR_RETURN(
      httpx::Handler handler,
      networkdevice::NewNetworkDeviceHandler(
          server_, networkdevice::NetworkDeviceOptions{
                       .hardware = std::move(hardware),
                       .local_printing = printing_,
                       .local_print_max_document_bytes = networkprinting::kMaxDocumentBytes,
                       .tenant = tenant,
                       .id = device.id,
                       .name = device.name,
                       .enrollment_generation = device.enrollment_generation,
                       .workstations = stations_,
                       .accounts = std::move(accounts),
                       .approver = std::move(approver),
                   }));
  // Layers go on from the inside out: the gate sees a request before the API handler does, and the
  // identity layer, added last, sees it before the gate.
  handler = NetworkHardwareGate(std::move(handler), /*relaying_allowed=*/true, server_);
  return WithNetworkDeviceIdentity(std::move(handler), tenant, server_, device);
}

errs::Result<httpx::Handler> NetworkDevices::PairingHandler(
    std::shared_ptr<servermanagement::NetworkPairingService> pairing) const {
  return NewNetworkPairing(std::move(pairing), clock::Now, server_);
}

// Takes over the coordinator, which must not be null: Call dereferences it, and prints() looks
// just at the service pointer, which is set either way.
std::unique_ptr<networkdevice::NetworkPrintService> CoordinatorPrintService(
    std::unique_ptr<networkprinting::Coordinator> coordinator) {
  return std::make_unique<CoordinatorPrinting>(std::move(coordinator));
}

}  // namespace kalvento::httpapi::network
