#pragma once

// The client address under which requests are logged and throttled.

#include <string>
#include <string_view>

namespace kalvento::auth {

// With a trusted proxy in front, the last X-Forwarded-For entry when it is an
// IP address; otherwise the remote address's host (an IPv6 host without its
// brackets), or the whole remote address when it is an IP address without
// port; otherwise "unknown". Which proxy counts as trusted is the caller's
// decision. The answer is part of one of the two texts (or a constant):
// every request asks, and copying it is the caller's choice.
std::string_view ClientAddress(std::string_view remote_addr, std::string_view forwarded_for,
                               bool trust_proxy);

}  // namespace kalvento::auth
