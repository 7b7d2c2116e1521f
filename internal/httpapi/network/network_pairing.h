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
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::servermanagement {
class NetworkPairingService;
}

namespace kalvento::httpapi {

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

}  // namespace kalvento::httpapi
