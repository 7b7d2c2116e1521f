#pragma once

// The handlers of a server's paired workstations, built from the server's
// own API options, the network print coordinator as the print route calls
// it, the station table and the release authenticator, outermost first: its
// identity route, the hardware gate, the network printing route, the
// device-session marker and the full API handler specialised to the device.
// Each admitted workstation's request is served by that device's handler,
// built once for the device as its pairing stands (a new pairing, name or
// hardware binding builds it anew), with the accounts looked up for that
// request: building the whole API took milliseconds per request.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "internal/httpapi/networkdevice/network_device_handler.h"
#include "internal/httpapi/options.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/services/network/networkprinting/coordinator.h"
#include "internal/services/signin/source.h"

namespace kalvento::servermanagement {
class NetworkPairingService;
}
namespace kalvento::domain::stations {
class WorkstationRepository;
}
namespace kalvento::networkhardware {
class Bound;
}

namespace kalvento::httpapi::network {

class NetworkDevices {
 public:
  // Built once by the composition root; the options are the server's API
  // options as its own handler got them.
  NetworkDevices(Options server, std::shared_ptr<networkdevice::NetworkPrintService> printing,
                 std::shared_ptr<domain::stations::WorkstationRepository> stations);

  // The handler of one enrolled device of the pharmacy the server serves;
  // accounts act for that device at the account service, and a relay
  // binding (the server gives none) mounts the relay routes. The
  // construction failures of its layers come back unchanged.
  errs::Result<httpx::Handler> DeviceHandler(
      const tenant::ID& tenant, const networkpairing::Device& device,
      std::shared_ptr<signin::AccountSource> accounts,
      std::shared_ptr<networkhardware::Bound> hardware = nullptr) const;

  // The four pairing routes over the server's pairing service.
  errs::Result<httpx::Handler> PairingHandler(
      std::shared_ptr<servermanagement::NetworkPairingService> pairing) const;

  // Whether the network print coordinator could be built.
  bool prints() const { return printing_ != nullptr; }

 private:
  // One device's handler as it was built, with what it was built from.
  struct Kept {
    networkpairing::Device device;
    std::shared_ptr<networkhardware::Bound> hardware;
    std::shared_ptr<const httpx::Handler> handler;
  };

  // The handler over RequestAccounts, built without a lock held.
  errs::Result<httpx::Handler> Build(const tenant::ID& tenant, const networkpairing::Device& device,
                                     std::shared_ptr<signin::AccountSource> accounts,
                                     std::shared_ptr<networkhardware::Bound> hardware) const;

  const Options server_;
  const std::shared_ptr<networkdevice::NetworkPrintService> printing_;
  const std::shared_ptr<domain::stations::WorkstationRepository> stations_;
  const std::shared_ptr<signin::AccountSource> request_accounts_;
  mutable sync::Mutex mu_;
  // By tenant and device id; bounded by the devices ever paired.
  mutable std::map<std::pair<std::string, std::string>, Kept> kept_ KV_GUARDED_BY(mu_);
};

// The coordinator as the print route calls it.
std::unique_ptr<networkdevice::NetworkPrintService> CoordinatorPrintService(
    std::unique_ptr<networkprinting::Coordinator> coordinator);

}  // namespace kalvento::httpapi::network
