#pragma once

// The runtime of the server edition once its installation is active: the
// composition root (or, while a restore is pending, the recovery
// maintenance runtime), served two ways. The window reaches it in-process
// through the window transport and a handler that remembers the window's
// cookies; the paired workstations reach it over TLS 1.3 on the listener of
// the installation profile, through the network handler the runtime offers
// (or, without one, a boundary that answers internal.unavailable). Both
// pass one request gate, so Close stops both before the runtime closes.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/native_server_quit_clients.h"
#include "app/wiring/new_handler.h"
#include "internal/httpapi/chain/server.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/requestgate/native_server_requests.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/server/nativebackups/runtime.h"

namespace kalvento::networkpairing {
class Clients;
}

namespace kalvento::app::server {

// The runtime the window's continuation serves, whatever it is built from.
class NativeServerRuntime {
 public:
  virtual ~NativeServerRuntime() = default;
  virtual errs::Result<void> Close() = 0;
  // The window's handler.
  virtual httpx::Handler Handler() = 0;
  // Serves until the context ends (blocks meanwhile).
  virtual errs::Result<void> Serve(const ctx::Context& c) = 0;
};

// What a runtime builder gives: the window's handler, the closer of the
// runtime and what else the runtime offers (each may be absent).
struct NativeRuntimeParts {
  httpx::Handler window;
  std::function<errs::Result<void>()> close;
  // The handler for paired workstations.
  httpx::Handler network;
  std::function<errs::Result<std::vector<std::string>>(const ctx::Context&)> online_clients;
  // What the window's backups work on; none for a runtime that keeps no
  // backups (the recovery maintenance).
  std::optional<wiring::BackupSources> backups;
  // Stops the runtime's background work (before a restore).
  std::function<void()> stop_background;
};
using NativeRuntimeBuilder = std::function<errs::Result<NativeRuntimeParts>(wiring::Options)>;
using NativeTLSServerFactory = std::function<errs::Result<httpapi::chain::ListeningServer>(
    std::string_view address, httpx::Handler handler, std::optional<logx::Logger> logger,
    const std::optional<httpx::TLSConfig>& tls)>;

struct NativeServerBuilders {
  NativeRuntimeBuilder runtime;   // the composition root
  NativeRuntimeBuilder recovery;  // the recovery maintenance runtime; may be absent
  NativeTLSServerFactory tls;
};

inline const errs::Error kErrNativeServerProfile =
    errs::New("app: a protected native PostgreSQL server profile is required");
inline const errs::Error kErrNativeRecoveryUnavailable =
    errs::New("app: local server recovery maintenance is unavailable");

// A runtime that offers backups, named beside the runtime by whoever builds
// it (NativeServerBuilt).
class NativeServerBackups {
 public:
  virtual ~NativeServerBackups() = default;
  // The backup runtime under the active configuration; "backup.failed" for
  // a runtime that keeps none.
  virtual errs::Result<std::shared_ptr<nativebackups::Runtime>> CurrentBackupRuntime(
      const startup::Config& active) = 0;
};

// A runtime as it is built, with what it offers besides, each into
// runtime's object; absent: not offered, whatever the runtime's object is.
struct NativeServerBuilt {
  std::shared_ptr<NativeServerRuntime> runtime{};
  NativeServerOnlineClients* online_clients = nullptr;
  NativeServerBackups* backups = nullptr;
};

class NativeServer final : public NativeServerRuntime,
                           public NativeServerOnlineClients,
                           public NativeServerBackups {
 public:
  NativeServer(httpx::Handler window, std::unique_ptr<httpapi::chain::Server> http,
               httpx::Listener listener, NativeRuntimeParts runtime,
               std::shared_ptr<requestgate::NativeServerRequests> requests,
               logx::Logger backup_log);
  NativeServer(const NativeServer&) = delete;
  NativeServer& operator=(const NativeServer&) = delete;
  // A server dropped without Close still closes; nobody is left to hear the
  // result.
  ~NativeServer() override;

  httpx::Handler Handler() override { return handler_; }
  // Serves the workstation listener until the context ends or Close; then
  // the server is closed. Serving after Close serves nothing.
  errs::Result<void> Serve(const ctx::Context& c) override;
  // Once: stops the listener, closes the gate (waiting for the requests in
  // flight), closes the runtime; later calls return the first result.
  errs::Result<void> Close() override;
  errs::Result<std::vector<std::string>> OnlineClients(const ctx::Context& c) override;
  // The window's backups: this server's store, scopes and recovery target,
  // its window handler for the access check and its gate and background
  // work as the drain.
  errs::Result<std::shared_ptr<nativebackups::Runtime>> CurrentBackupRuntime(
      const startup::Config& active) override;

  // The listener's bound address, and "https://" with it.
  std::string Addr() const { return http_->Addr(); }
  std::string URL() const { return "https://" + Addr(); }
  const logx::Logger& BackupLog() const { return backup_log_; }

 private:
  httpx::Handler handler_;
  std::unique_ptr<httpapi::chain::Server> http_;
  NativeRuntimeParts runtime_;
  std::shared_ptr<requestgate::NativeServerRequests> requests_;
  logx::Logger backup_log_;

  sync::Mutex mu_;
  std::optional<httpx::Listener> listener_ KV_GUARDED_BY(mu_);  // until served
  ctx::CancelFunc stop_serving_ KV_GUARDED_BY(mu_);             // while served
  bool closed_ = false;
  std::once_flag close_once_;
  errs::Error close_err_;
};

// Builds the native server from the options' configuration at `now`: the
// configuration must be a protected native PostgreSQL server profile with a
// listener record; the runtime comes from the recovery builder when a
// recovery is pending, else from the runtime builder.
errs::Result<std::shared_ptr<NativeServer>> NewNativeServerWith(
    const NativeServerBuilders& builders, clock::Instant now, wiring::Options options);

// The names of the workstations that are online and not revoked, in the
// list's order.
errs::Result<std::vector<std::string>> OnlineClientNames(const ctx::Context& c,
                                                         networkpairing::Clients& clients);

// The composition root as a runtime builder: its window handler, its
// closer, its network handler and the online workstations of its list.
errs::Result<NativeRuntimeParts> ComposedNativeRuntime(wiring::Options options);

// The recovery maintenance as a runtime builder: its window handler and its
// closer.
errs::Result<NativeRuntimeParts> NewServerRecoveryMaintenance(wiring::Options options);

// The program's builder: the composition root, the recovery maintenance,
// the API's TLS server and the system clock.
errs::Result<std::shared_ptr<NativeServer>> NewNativeServer(wiring::Options options);

}  // namespace kalvento::app::server
