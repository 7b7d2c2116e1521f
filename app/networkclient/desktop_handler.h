#pragma once

// The desktop edition's handler: what the window asks goes to the
// workstation's own device, weighing and print handlers, to the server
// through the network client, or to the embedded web bundle. The paths of
// the server's workstation protocol (relay, device session, scan captures,
// network printing) are never reachable from the window; they are matched
// on the cleaned, decoded path, so no spelling gets past.

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "app/networkclient/client.h"
#include "internal/httpapi/local/local_device_handler.h"
#include "internal/httpapi/local/local_print_handler.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::app::networkclient {

// Whether the window may not reach the path: its cleaned decoded form is
// one of the protocol prefixes or lies below one.
bool RefusedDesktopPath(std::string_view decoded_path);

// The device-status probe: only GET without a query, one check at a time,
// the server's device-session view within `limit` (3 s in the program):
// 204 while the session holds, auth.required when the server ended it,
// internal.unavailable otherwise; always "Cache-Control: no-store".
httpx::Handler DeviceStatusProbe(std::shared_ptr<const Client> client,
                                 std::chrono::nanoseconds limit = std::chrono::seconds(3));

struct DesktopHandlerParts {
  std::optional<httpapi::local::LocalDeviceStatusHandler> status{};
  std::optional<httpapi::local::LocalDeviceHandler> devices{};
  std::optional<httpapi::local::LocalDeviceHandler> weighing{};
  std::optional<httpapi::local::LocalPrintHandler> print{};
  // None: every forwarded request answers that it requires the server.
  std::shared_ptr<const Client> client{};
  httpx::Handler bundle{};
};

httpx::Handler NetworkDesktopHandler(DesktopHandlerParts parts);

// The network client's actor check as the local handlers' authority: a
// session the server no longer holds is auth.required.
httpapi::local::LocalDeviceAuthority LocalActorResolver(std::shared_ptr<const Client> client);

}  // namespace kalvento::app::networkclient
