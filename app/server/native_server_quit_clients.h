#pragma once

// Which workstations are online, for the question asked before the server
// window closes (closing it ends the server for all of them).

#include <string>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/window/native_server_quit.h"

namespace kalvento::app::server {

// The quit prompt tests its answers by these identities.
using window::kErrNativeOnlineClientsUnavailable;
using window::kErrNativeRuntimeNotActive;

// A runtime that can name its online workstations, named beside the runtime
// by whoever builds it (NativeServerBuilt).
class NativeServerOnlineClients {
 public:
  virtual ~NativeServerOnlineClients() = default;
  // The names of the workstations that are online and not revoked, in the
  // registry's order.
  virtual errs::Result<std::vector<std::string>> OnlineClients(const ctx::Context& c) = 0;
};

}  // namespace kalvento::app::server
