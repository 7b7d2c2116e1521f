#pragma once

// The HTTP face of a paired workstation's relay binding: the workstation
// long-polls for a queued device command, claims it as a relay frame and
// acknowledges it with its result. Mounted in front of the device's handler
// only when the device has a binding; the server gives none today.

#include <chrono>
#include <memory>
#include <string_view>

#include "internal/httpapi/options.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::networkhardware {
class Bound;
}

namespace kalvento::httpapi::networkdevice {

inline constexpr std::string_view kRelayPrefix = "/api/v1/network/hardware";
inline constexpr std::string_view kRelayAckPrefix = "/api/v1/network/hardware/ack/";
inline constexpr std::string_view kRelayFrameType = "application/vnd.kalvento.hardware-v1";
inline constexpr std::size_t kMaxRelayRequestBytes = 4096;
// The time a relay call may take: an acknowledgement, and the others.
inline constexpr std::chrono::seconds kRelayAckLimit{10};
inline constexpr std::chrono::seconds kRelayCallLimit{40};
// A claimed frame is written within this, and at the latest this long
// before its command expires.
inline constexpr std::chrono::seconds kRelayFrameWrite{20};
inline constexpr std::chrono::seconds kRelayFrameMargin{10};

// Requests whose path begins with kRelayPrefix go to the relay chain, every
// other request to the device's handler. The clock times the claimed
// frame's write deadline against its command's expiry.
httpx::Handler WithNetworkHardware(httpx::Handler device_handler,
                                   std::shared_ptr<networkhardware::Bound> binding,
                                   std::shared_ptr<const Options> options,
                                   clock::NowFunc now = clock::Now);

}  // namespace kalvento::httpapi::networkdevice
