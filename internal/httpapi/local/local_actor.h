#pragma once

// The step the workstation's own handlers share: only a session that the
// server has verified acts on the workstation's devices and printers, and
// only a member of a real pharmacy (never the demonstration, whose sign-in
// takes any password, unless the workstation itself is a demonstration's and
// has nothing but the simulated devices) who may read (GET, HEAD) or write
// (every other method) its data.

#include <functional>
#include <optional>
#include <string>

#include "internal/kernel/auth/signer.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::local {

// The local actor as the server verified it.
struct LocalActor {
  // The workstation's station.
  std::string station{};
  kalvento::auth::Session session{};
  // The workstation's device as the server knows it; empty when unknown.
  std::string device{};
  // The workstation is paired with a demonstration and holds only the
  // simulated devices, so the demonstration's session may use them.
  bool demonstration = false;
  // The request runs under it.
  std::optional<ctx::Context> context{};
  // Called once when the request ends.
  std::function<void()> release{};
};

// Supplied by the desktop edition; its failure is answered unchanged when
// it is a fault, internal.unavailable otherwise.
using LocalDeviceAuthority = std::function<errs::Result<LocalActor>(const ctx::Context&)>;

// The actor step. The request continues under the actor's context, which
// carries the session (its role fixed), the station and the mark that the
// workstation's own devices serve it; the actor's release runs when the
// request ends, whatever the outcome.
httpx::Middleware LocalDeviceActor(LocalDeviceAuthority authority);

}  // namespace kalvento::httpapi::local
