#pragma once

// The composition root: one loaded configuration becomes a running server.
// It opens the layered store, builds the session parts, the installation
// identity and the settings, assembles the API's options and builds the
// HTTP application; the closer it returns stops everything in order.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wiring/handler_options.h"
#include "app/wiring/server_runtime.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::network {
class NetworkDevices;
}

namespace kalvento::app::wiring {

using httpapi::network::NetworkDevices;
struct ServerManagementParts;

struct Built {
  httpx::Handler handler;
  std::unique_ptr<ServerRuntime> runtime;
  // The requests (by method and decoded path) the handler answers without
  // waiting on the store or anything else slow: a server may complete them
  // on its I/O thread.
  std::function<bool(std::string_view method, std::string_view path)> runs_inline;
  // What the print routes were given.
  httpapi::printing::PrintingDeps printing;
  // The "METHOD /path" patterns of every mounted API route.
  std::vector<std::string> routes;
  // A native server's administration console, which its window serves;
  // none otherwise.
  httpx::Handler console;
  // The handlers of the server's paired workstations; none on a desktop.
  // It and the management are the runtime's, valid while it lives.
  const NetworkDevices* network_devices = nullptr;
  // A native server's management service, console sessions and pairing,
  // shared by its console and its network runtime; none elsewhere.
  const ServerManagementParts* management = nullptr;
  // A native server's backups; none elsewhere.
  std::optional<BackupSources> backups;
};

// Builds the server; on failure everything opened so far is closed again.
errs::Result<Built> NewHandler(Options options);

}  // namespace kalvento::app::wiring
