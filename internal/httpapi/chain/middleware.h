#pragma once

// The steps of the API chain that belong to no other part of the handler:
// request id, client address, security headers, device token and the
// installation guard, and the function that assembles a chain.

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::chain {

inline constexpr std::string_view kDeviceTokenHeader = "X-Kalvento-Device-Token";

// Wraps handler in the middlewares so that the first listed is the
// outermost: it sees the request first and the answer last.
httpx::Handler Chain(httpx::Handler handler, const std::vector<httpx::Middleware>& middlewares);

// Adopts the request's X-Request-Id or mints one, on the answer.
httpx::Middleware RequestID();

// The host part of "host:port", "[v6]:port" or a bare address.
std::string_view RemoteHost(std::string_view remote);

// Notes the client address in the request context. X-Forwarded-For counts
// only with trust_proxy and a loopback peer: anyone else could name any
// address and dodge the throttles keyed on it.
httpx::Middleware NoteClientAddress(bool trust_proxy);
// The noted client address; else the host part of the remote address (the
// whole remote address when it has no port).
std::string ClientAddressOf(const httpx::Request& r);

// The security headers of every answer, web pages included.
httpx::Middleware SecurityHeaders();

// Whether the request drives a device: the scale and card-station paths, and
// every unsafe print request.
bool DrivesADevice(const httpx::Request& r);
// Whether the peer is this machine: a loopback remote address, or none at
// all (an in-process call of the window shell).
bool IsLocalPeer(const httpx::Request& r);
// A device-driving request passes with the device token in
// X-Kalvento-Device-Token; without a configured token only from a local
// peer. Otherwise auth.required. Behind the network gate (gate_admitted)
// every request was admitted with its device's own token and passes.
httpx::Middleware RequireDeviceToken(std::string device_token, bool gate_admitted = false);

// The installation paths answered 409 setup.already_completed by a running
// server: POST on exactly one of them.
const std::vector<std::string>& InstallationPaths();
httpx::Middleware RejectActiveInstallationRequests();

}  // namespace kalvento::httpapi::chain
