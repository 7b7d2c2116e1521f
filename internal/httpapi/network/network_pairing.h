#pragma once

// The four routes through which a workstation that is not paired yet talks
// to the server: the candidate window (time), registering as a candidate
// (prepare), polling for the administrator's approval (poll) and redeeming
// it for an enrollment (redeem). Reachable before the caller holds any
// token, so they carry their own defences: the transport check, a strict
// small-body decoder, format checks of every identifier and secret before
// the pairing service sees them, the pairing budget, answers that are never
// cached and faults that never carry a cause.

#include <memory>
#include <string_view>

#include "internal/httpapi/options.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/network/networkpairing/registry.h"

// The identity a paired workstation checks with its device token: which
// pharmacy and which enrollment the server holds for it. Answered before the
// device's own chain, so it needs no session: the device token the network
// gate checked is its only credential. While the server has no pharmacy
// binding yet, the refusal tells a properly connected workstation that it
// must pair, and refuses everything else.
namespace kalvento::httpapi::network {

inline constexpr std::string_view kNetworkIdentityPath = "/api/v1/network-setup/identity";

// The transport of an unauthenticated network route: TLS 1.3 or later, no
// Origin header at all (an empty one counts as present), no Upgrade, no
// query text or bare "?", and no escaped form of the path.
bool NetworkSetupTransportAllowed(const httpx::Request& r);

// Puts the identity route in front of the device's handler. Refused with
// "httpapi: verified network identity is required" without a handler, for
// a tenant that is not a pharmacy (or the platform scope), a device whose
// id, instance id or name is invalid, an enrollment generation that is not
// 32 lower-case hexadecimal characters, or a revoked device.
errs::Result<httpx::Handler> WithNetworkDeviceIdentity(httpx::Handler device_handler,
                                                       const tenant::ID& tenant,
                                                       const Options& options,
                                                       const networkpairing::Device& device);

// The answer while the server is unbound: auth.required to a GET (or HEAD)
// of the identity path over a proper transport, 405 to its other methods,
// authz.forbidden to everything else.
void RefuseUnpairedNetworkIdentity(httpx::ResponseWriter& w, const httpx::Request& r);

}  // namespace kalvento::httpapi::network

namespace kalvento::servermanagement {
class NetworkPairingService;
}

namespace kalvento::httpapi::network {

inline constexpr std::size_t kMaxPairingBodyBytes = 8192;
// The pairing work's own request budget.
inline constexpr std::chrono::seconds kPairingRequestBudget{15};

// Whether the path is one of the four pairing paths.
bool IsPairingPath(std::string_view path);

// A fault of the pairing service with its code and parameters and nothing
// else of its cause; any other error internal.unavailable. Either way a
// cancellation or deadline of the cause stays recognisable.
errs::Error SafeNetworkPairingError(const errs::Error& err);

// "httpapi: network pairing dependencies are required" without service or
// clock.
errs::Result<httpx::Handler> NewNetworkPairing(
    std::shared_ptr<servermanagement::NetworkPairingService> service, clock::NowFunc now,
    const Options& options);

}  // namespace kalvento::httpapi::network
