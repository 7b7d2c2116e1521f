#include "app/wiring/server_network.h"

#include <utility>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/network/networkenrollment/enrollment.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/services/server/servermanagement/bound.h"

namespace kalvento::app::wiring {
errs::Result<httpapi::networkserver::NetworkRuntimeParts> ServerNetworkParts(
    const ServerNetworkInputs& in) {
  if (in.store == nullptr || in.native == nullptr || in.management == nullptr ||
      in.management->service == nullptr || in.devices == nullptr) {
    return errs::Fail(errs::New("app: the network runtime needs a native server's management"));
  }
  httpapi::networkserver::NetworkRuntimeParts parts;
  parts.bound = [records = in.native->records](const ctx::Context& c) {
    return servermanagement::LoadBound(c, records.get());
  };
  KV_ASSIGN_OR_RETURN(std::unique_ptr<networkpairing::Registry> made,
                      networkpairing::Registry::New(in.store.get(), clock::Now, ossl::RandomBytes));
  std::shared_ptr<networkpairing::Registry> registry = std::move(made);
  // The registry works over the store it was given, which lives as long.
  parts.authenticate = [registry, st = in.store](const ctx::Context& c, const tenant::ID& tenant,
                                                 std::string_view token) {
    return registry->Authenticate(c, tenant, token);
  };
  parts.clients = in.management->service->Clients();

  const std::shared_ptr<servermanagement::Pairing> pairing = in.management->pairing;
  if (pairing == nullptr) return parts;
  KV_ASSIGN_OR_RETURN(parts.pairing, in.devices->PairingHandler(pairing));
  if (!in.devices->prints()) return parts;
  KV_ASSIGN_OR_RETURN(
      std::shared_ptr<networkenrollment::Service> enrollment,
      networkenrollment::New(*in.store, clock::Now, ossl::RandomBytes, pairing->DeviceAccounts()));
  parts.device_handler = [enrollment, devices = in.devices, relay = in.relay](
                             const ctx::Context& c, const tenant::ID& tenant,
                             const networkpairing::Device& device) -> errs::Result<httpx::Handler> {
    KV_ASSIGN_OR_RETURN(networkenrollment::AccountsPtr accounts,
                        enrollment->AccountsFor(c, tenant, device));
    return devices->DeviceHandler(tenant, device, std::move(accounts),
                                  relay ? relay(tenant, device) : nullptr);
  };
  return parts;
}

errs::Result<httpx::Handler> NewServerNetwork(const ServerNetworkInputs& in,
                                              const httpapi::Options& options) {
  KV_ASSIGN_OR_RETURN(httpapi::networkserver::NetworkRuntimeParts parts, ServerNetworkParts(in));
  return httpapi::networkserver::NewNetworkRuntime(std::move(parts), options);
}

}  // namespace kalvento::app::wiring
