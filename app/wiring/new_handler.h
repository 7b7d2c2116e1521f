#pragma once

// The composition root: one loaded configuration becomes a running server.
// It opens the layered store, builds the session parts, the installation
// identity and the settings, assembles the API's options and builds the
// HTTP application; the closer it returns stops everything in order.

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "agentkit/diagnostics/runtime.h"
#include "app/logging/activity_log.h"
#include "app/wiring/stand_ins.h"
#include "internal/domain/weighing/record.h"
#include "internal/httpapi/printing_deps.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/server/nativebackups/runtime.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/services/server/servermanagement/pairing.h"
#include "internal/services/startup/config.h"
#include "internal/store/store.h"

namespace kalvento::httpapi {
class API;
}
namespace kalvento::store::postgres {
class PlatformListener;
}
namespace kalvento::networkpairing {
class Clients;
struct Device;
}  // namespace kalvento::networkpairing
namespace kalvento::networkhardware {
class Bound;
}

namespace kalvento::app::installation {
class InstallationIdentitySource;
}

namespace kalvento::app::wiring {

class RuntimeCycles;
class NetworkDevices;
struct ServerManagementParts;

struct Options {
  startup::Config config{};
  std::optional<logx::Logger> logger{};  // the process default when absent
  // The window talks to the handler in-process, without a socket.
  bool socketless_native = false;
  // Hold the runtime-owner lock of the database (a native server always
  // does): a server that serves clients and runs the cycles must be the
  // only one on its database.
  bool own_runtime = false;
  // The weighing orders behind patient labels and drawn prescriptions in
  // place of the shop's; tests only.
  std::shared_ptr<const domain::weighing::OrderSource> label_orders{};
  // The system's installation identity behind the workstation's station
  // (desktop only); the machine id of this computer when empty.
  std::function<errs::Result<std::string>()> workstation_machine_id{};
  // Tests only: wraps the opened store before anything uses it.
  std::function<std::shared_ptr<store::Store>(std::shared_ptr<store::Store>)> wrap_store{};
  // The outside services' stand-ins on this machine; absent: the ones the
  // environment names (StandInsFromEnvironment), usually none.
  std::optional<StandIns> stand_ins{};
  // The process's crash-report runtime, which the native server's
  // workstation listener reports to; the absent runtime when none.
  agentkit::diagnostics::Runtime diagnostics{};
  // Builds the account-service clients of the network runtime (pairing and
  // the workstations' sign-ins); accounts::Client::New when absent.
  servermanagement::PairingClientBuilder network_account_client{};
  // Tests only: the relay binding of an admitted workstation. The server
  // puts no device broker into service and leaves this empty.
  std::function<std::shared_ptr<networkhardware::Bound>(const tenant::ID&,
                                                        const networkpairing::Device&)>
      network_relay{};
};

// The running server's closer.
class ServerRuntime {
 public:
  ServerRuntime(std::shared_ptr<store::Store> store,
                std::shared_ptr<logging::RuntimeActivity> activity,
                std::shared_ptr<httpapi::API> api);
  // A runtime dropped without Close still closes; nobody is left to hear
  // the result.
  ~ServerRuntime();
  ServerRuntime(const ServerRuntime&) = delete;
  ServerRuntime& operator=(const ServerRuntime&) = delete;

  // Keeps what the runtime holds in memory current while it runs; stopped
  // with the background work.
  void Listen(std::shared_ptr<store::postgres::PlatformListener> listener) {
    listener_ = std::move(listener);
  }

  // Starts the background cycles under their own context; stopped and
  // awaited with the background work.
  void Run(std::unique_ptr<RuntimeCycles> cycles);

  // The network runtime and the paired-workstation list it admits through;
  // set once by the composition root of a native server.
  void ServeNetwork(httpx::Handler network, std::shared_ptr<networkpairing::Clients> clients) {
    network_ = std::move(network);
    clients_ = std::move(clients);
  }
  // The handler for paired workstations; none outside a native server.
  httpx::Handler NetworkHandler() const { return network_; }
  // The paired workstations with their presence; none outside a native
  // server.
  std::shared_ptr<networkpairing::Clients> Clients() const { return clients_; }
  // Stops the background work once.
  void StopBackground();
  // StopBackground, then the activity log, then the store, once; later
  // calls return the first result.
  errs::Result<void> Close();

 private:
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<logging::RuntimeActivity> activity_;
  std::shared_ptr<httpapi::API> api_;
  std::shared_ptr<store::postgres::PlatformListener> listener_;
  std::unique_ptr<RuntimeCycles> cycles_;
  httpx::Handler network_;
  std::shared_ptr<networkpairing::Clients> clients_;
  std::once_flag background_once_;
  std::once_flag close_once_;
  errs::Error close_err_;
};

// What a native server's backups and restores work on besides its window.
struct BackupSources {
  std::shared_ptr<store::Store> store{};
  // The scopes every backup holds: the platform scope and the bound
  // pharmacy.
  serverbackups::ScopesFunc scopes{};
  // The recorded recovery target's connection string.
  nativebackups::RecoveryTargetFunc recovery_target{};
};

struct Built {
  httpx::Handler handler;
  std::unique_ptr<ServerRuntime> runtime;
  // The requests (by method and decoded path) the handler answers without
  // waiting on the store or anything else slow: a server may complete them
  // on its I/O thread.
  std::function<bool(std::string_view method, std::string_view path)> runs_inline;
  // What the print routes were given.
  httpapi::PrintingDeps printing;
  // The "METHOD /path" patterns of every mounted API route.
  std::vector<std::string> routes;
  // A native server's administration console, which its window serves;
  // none otherwise.
  httpx::Handler console;
  // The handlers of the server's paired workstations; none on a desktop.
  std::shared_ptr<const NetworkDevices> network_devices;
  // A native server's management service, console sessions and pairing,
  // shared by its console and its network runtime; none elsewhere.
  std::shared_ptr<const ServerManagementParts> management;
  // A native server's backups; none elsewhere.
  std::optional<BackupSources> backups;
};

// Builds the server; on failure everything opened so far is closed again.
errs::Result<Built> NewHandler(Options options);

}  // namespace kalvento::app::wiring
