#pragma once

// The workstation's weight route: the web view's weight request goes to the
// weighing relay with the request's session and station, and the server's
// answer comes back as it came.

#include <memory>

#include "internal/platform/httpx/handler.h"
#include "internal/services/network/weighingrelay/relay.h"

namespace kalvento::httpapi::local {

// The relay as the local weighing handler's route; a failure is answered as
// its fault.
httpx::Handler LocalWeighingRelayRoute(std::shared_ptr<const weighingrelay::WeighingRelay> relay);

}  // namespace kalvento::httpapi::local
