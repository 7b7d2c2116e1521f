#pragma once

// What the installation flow proposes for the server's TLS listener: every
// address on port 17483, and a public origin on this computer's first
// private IPv4 address (empty when it has none a workstation could reach).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/protocols/serverinstallation/installation_forms.h"
#include "internal/services/server/serverinstallation/native_installation_types.h"

namespace kalvento::app::installation {

inline constexpr std::string_view kNativeServerPort = "17483";

using NativeInterfaceLister = std::function<errs::Result<std::vector<NativeServerInterface>>()>;

// The defaults over the interfaces the lister reports (none when it is
// missing or fails). Candidates are the IPv4 addresses (IPv4-mapped ones
// too) that are global unicast, not loopback and not link-local, of
// interfaces that are up and neither loopback nor point-to-point; private
// addresses come first, then lower interface indexes, then lower addresses.
NativeServerDefaults NativeNetworkDefaults(const NativeInterfaceLister& interfaces);

// This computer's interfaces with their index, flags and addresses.
errs::Result<std::vector<NativeServerInterface>> DiscoverNativeServerInterfaces();

}  // namespace kalvento::app::installation
