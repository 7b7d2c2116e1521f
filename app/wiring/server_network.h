#pragma once

// The network runtime of a native server, composed: the management's
// pharmacy binding, the device registry's token check and the
// paired-workstation list for the gate, the pairing routes over the
// management's pairing service, and for each admitted workstation its
// account operations (from the credential its enrollment kept) and the
// handler the network devices build for it.

#include <functional>
#include <memory>

#include "app/wiring/native_server_parts.h"
#include "app/wiring/network_devices.h"
#include "app/wiring/server_management_parts.h"
#include "internal/httpapi/networkserver/network_runtime.h"
#include "internal/httpapi/options.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/store/store.h"

namespace kalvento::networkhardware {
class Bound;
}

namespace kalvento::app::wiring {

// The relay binding of an admitted workstation, or none.
using NetworkRelayFunc = std::function<std::shared_ptr<networkhardware::Bound>(
    const tenant::ID& tenant, const networkpairing::Device& device)>;

struct ServerNetworkInputs {
  std::shared_ptr<store::Store> store{};
  const NativeServerParts* native = nullptr;
  const ServerManagementParts* management = nullptr;
  std::shared_ptr<const NetworkDevices> devices{};
  // The server puts no device broker into service, so it leaves this empty.
  NetworkRelayFunc relay{};
};

// The runtime's parts; without the pairing service (or the network print
// coordinator) the paths that need them answer internal.unavailable.
errs::Result<httpapi::networkserver::NetworkRuntimeParts> ServerNetworkParts(
    const ServerNetworkInputs& in);

// The runtime over those parts; the options log its refusals.
errs::Result<httpx::Handler> NewServerNetwork(const ServerNetworkInputs& in,
                                              const httpapi::Options& options);

}  // namespace kalvento::app::wiring
