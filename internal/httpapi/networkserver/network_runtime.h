#pragma once

// The server's network runtime: what its TLS listener serves to the
// pharmacy's workstations. The four pairing paths go to the pairing routes
// before any token is looked at; every other request must carry the
// bearer device token of a workstation paired with the pharmacy the server
// serves. The gate finds that pharmacy, authenticates the token, waits for
// one of a few admission slots and admits the request with the
// workstation's presence and client version, all within one
// authentication time limit; the request then runs under the admission's
// context (which a revocation cancels) through the handler built for that
// workstation. Refusals never carry a cause.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/httpapi/options.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/network/networkpairing/clients.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/services/server/servermanagement/bound.h"

namespace kalvento::httpapi::networkserver {

// How long finding the pharmacy, the token check, the wait for a slot and
// the admission may take together.
inline constexpr std::chrono::seconds kAuthenticationLimit{15};
// Workstation requests admitted at once; a further one waits for a slot.
inline constexpr std::size_t kMaxAdmitted = 16;

// Which pharmacy the server serves, and whether it is bound yet.
using BoundReader =
    std::function<errs::Result<servermanagement::LoadedInstallation>(const ctx::Context& c)>;
// The active device of the tenant that owns the token; the registry's
// pairing-denied or invalid-input error for a token it does not know.
using TokenAuthenticator = std::function<errs::Result<networkpairing::Device>(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view token)>;
// The handler of one admitted workstation, built for its request.
using DeviceHandlerBuilder = std::function<errs::Result<httpx::Handler>(
    const ctx::Context& c, const tenant::ID& tenant, const networkpairing::Device& device)>;

struct NetworkRuntimeParts {
  BoundReader bound{};
  TokenAuthenticator authenticate{};
  std::shared_ptr<networkpairing::Clients> clients{};
  // The four pairing routes; without them those paths are unavailable.
  httpx::Handler pairing{};
  // Without it (the server cannot serve its workstations yet) every
  // admitted path is unavailable.
  DeviceHandlerBuilder device_handler{};
  std::size_t max_admitted = kMaxAdmitted;
  std::chrono::nanoseconds authentication_limit = kAuthenticationLimit;
};

// "app: the network runtime needs its pharmacy binding, token check and
// workstation list" when one of the three is missing. The options' logger
// and recorders log each refusal of the gate once, as every other request
// is.
errs::Result<httpx::Handler> NewNetworkRuntime(NetworkRuntimeParts parts,
                                               const httpapi::Options& options);

// The token of "Authorization: Bearer <token>" (the scheme in any case),
// when it is a device token's canonical form; empty otherwise.
std::string BearerDeviceToken(const httpx::Request& r);

}  // namespace kalvento::httpapi::networkserver
