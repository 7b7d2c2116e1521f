#pragma once

// The running server's closer: what the composition root hands over once
// it has built everything, stopped in order.

#include <memory>
#include <mutex>

#include "app/logging/activity_log.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/server/nativebackups/runtime.h"
#include "internal/services/server/serverbackups/backups.h"
#include "internal/store/store.h"

namespace kalvento::httpapi {
class API;
}
namespace kalvento::store::postgres {
class PlatformListener;
}
namespace kalvento::networkpairing {
class Clients;
}  // namespace kalvento::networkpairing

namespace kalvento::app::wiring {

class RuntimeCycles;
struct HandlerParts;

// The running server's closer.
class ServerRuntime {
 public:
  // parts own the store, the activity log and every service the API's
  // routes reference; the API's handlers share them.
  ServerRuntime(std::shared_ptr<const HandlerParts> parts, store::Store& store,
                logging::RuntimeActivity& activity, std::shared_ptr<httpapi::API> api);
  // A runtime dropped without Close still closes; nobody is left to hear
  // the result.
  ~ServerRuntime();
  ServerRuntime(const ServerRuntime&) = delete;
  ServerRuntime& operator=(const ServerRuntime&) = delete;

  // Keeps what the runtime holds in memory current while it runs; stopped
  // with the background work.
  void Listen(std::unique_ptr<store::postgres::PlatformListener> listener);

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
  // Declared first: destroyed after the cycles, the listener and the API
  // that reference what it owns.
  std::shared_ptr<const HandlerParts> parts_;
  store::Store& store_;
  logging::RuntimeActivity& activity_;
  std::shared_ptr<httpapi::API> api_;
  std::unique_ptr<store::postgres::PlatformListener> listener_;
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

}  // namespace kalvento::app::wiring
