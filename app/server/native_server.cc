#include "app/server/native_server.h"

#include <utility>

#include "app/server/native_backups.h"
#include "app/server/native_server_unavailable.h"
#include "app/server/server_cycles.h"
#include "app/wiring/recovery_maintenance.h"
#include "internal/platform/requestgate/native_server_transport.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/windowcookies/windowcookies.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/network/networkpairing/clients.h"

namespace kalvento::app::server {
namespace {

// Workstations are not served before the network runtime exists: every
// request of theirs is refused as unavailable.
void NativeNetworkBoundary(httpx::ResponseWriter& w, httpx::Request& /*r*/) {
  AnswerNativeServerUnavailable(w);
}

bool NativeServerProfileFits(const startup::Config& config) {
  const config::Config& inner = config.Inner();
  return config.PersonalInstallation() && inner.deployment == config::kServer &&
         inner.database.driver == config::kPostgres && inner.database.sealed_dsn &&
         config.NativeServer().has_value() && !config.Network().has_value();
}

}  // namespace

errs::Result<std::vector<std::string>> OnlineClientNames(const ctx::Context& c,
                                                         networkpairing::Clients& clients) {
  KV_ASSIGN_OR_RETURN(const std::vector<networkpairing::Client> listed, clients.List(c));
  std::vector<std::string> names;
  for (const networkpairing::Client& client : listed) {
    if (client.presence == networkpairing::kOnline && !client.revoked_at) {
      names.push_back(client.name);
    }
  }
  return names;
}

NativeServer::NativeServer(httpx::Handler window, std::unique_ptr<httpapi::chain::Server> http,
                           httpx::Listener listener, NativeRuntimeParts runtime,
                           std::shared_ptr<requestgate::NativeServerRequests> requests,
                           logx::Logger backup_log)
    : handler_(std::move(window)),
      http_(std::move(http)),
      runtime_(std::move(runtime)),
      requests_(std::move(requests)),
      backup_log_(std::move(backup_log)),
      listener_(std::move(listener)) {}

NativeServer::~NativeServer() { errs::Discard(Close()); }

errs::Result<void> NativeServer::Serve(const ctx::Context& c) {
  std::optional<httpx::Listener> listener;
  ctx::Context serving;
  {
    sync::MutexLock lock(mu_);
    if (closed_ || !listener_) return {};
    listener = std::move(listener_);
    listener_.reset();
    std::tie(serving, stop_serving_) = ctx::WithCancel(c);
  }
  backup_log_.Info("serving workstations", "addr", Addr());
  errs::Result<void> served = http_->Serve(serving, std::move(*listener));
  // Whoever closes the runtime next (the continuation) hears the result.
  errs::Discard(Close());
  return served;
}

errs::Result<void> NativeServer::Close() {
  std::call_once(close_once_, [&] {
    ctx::CancelFunc stop;
    {
      sync::MutexLock lock(mu_);
      closed_ = true;
      listener_.reset();  // an unserved listener closes with its object
      stop = stop_serving_;
    }
    if (stop) stop();
    requests_->Close();
    errs::Error runtime_err;
    if (runtime_.close) {
      if (auto closed = runtime_.close(); !closed) runtime_err = closed.error();
    }
    close_err_ = runtime_err;
  });
  if (close_err_) return errs::Fail(close_err_);
  return {};
}

errs::Result<std::vector<std::string>> NativeServer::OnlineClients(const ctx::Context& c) {
  if (!runtime_.online_clients) return errs::Fail(kErrNativeOnlineClientsUnavailable);
  return runtime_.online_clients(c);
}

errs::Result<std::shared_ptr<nativebackups::Runtime>> NativeServer::CurrentBackupRuntime(
    const startup::Config& active) {
  if (!runtime_.backups) return errs::Fail(errs::New("backup.failed"));
  return NativeBackupRuntimeOf({
      .active = &active,
      .sources = &*runtime_.backups,
      .window = handler_,
      .drain =
          [requests = requests_, stop = runtime_.stop_background] {
            requests->Close();
            if (stop) stop();
          },
      .log = backup_log_,
  });
}

errs::Result<std::shared_ptr<NativeServer>> NewNativeServerWith(
    const NativeServerBuilders& builders, clock::Instant now, wiring::Options options) {
  const startup::Config& config = options.config;
  if (!NativeServerProfileFits(config) || !builders.runtime || !builders.tls) {
    return errs::Fail(kErrNativeServerProfile);
  }
  const bootstrap::ServerListener& record = *config.NativeServer();
  KV_ASSIGN_OR_RETURN(httpx::TLSConfig tls, record.TLSConfig(now));
  options.socketless_native = true;
  const NativeRuntimeBuilder* build = &builders.runtime;
  if (config.Recovery()) {
    if (!builders.recovery) return errs::Fail(kErrNativeRecoveryUnavailable);
    build = &builders.recovery;
  }
  const logx::Logger log = options.logger ? *options.logger : logx::Default();
  const agentkit::diagnostics::Runtime diagnostics = options.diagnostics;
  KV_ASSIGN_OR_RETURN(NativeRuntimeParts runtime, (*build)(options));

  httpx::Handler window =
      windowcookies::DesktopCookieHandler(requestgate::NativeServerWindowTransport(runtime.window));
  httpx::Handler network =
      runtime.network ? runtime.network : httpx::Handler(NativeNetworkBoundary);
  // The web user interface of a workstation sends its failure reports here,
  // and a workstation request's panic is reported as well.
  network = diagnostics.Handler(std::move(network));
  std::shared_ptr<requestgate::NativeServerRequests> requests =
      requestgate::NativeServerRequests::New(AnswerNativeServerUnavailable);
  auto listening = builders.tls(record.listen_addr, requests->Wrap(std::move(network)), log, tls);
  if (!listening) {
    requests->Close();
    if (runtime.close) {
      errs::Discard(runtime.close());  // the listener's failure is the one to report
    }
    return errs::Fail(listening.error());
  }
  return std::make_shared<NativeServer>(
      requests->Wrap(std::move(window)), std::move(listening->server),
      std::move(listening->listener), std::move(runtime), std::move(requests), log);
}

errs::Result<NativeRuntimeParts> ComposedNativeRuntime(wiring::Options options) {
  const startup::Config config = options.config;
  const logx::Logger log = options.logger.value_or(logx::Default());
  KV_ASSIGN_OR_RETURN(wiring::Built built, wiring::NewHandler(std::move(options)));
  std::shared_ptr<wiring::ServerRuntime> runtime = std::move(built.runtime);
  auto cycles = std::make_shared<ServerCycles>(config, log);
  NativeRuntimeParts parts;
  // The window serves the administration console; the API is the
  // workstations'.
  parts.window = built.console ? std::move(built.console) : std::move(built.handler);
  parts.network = runtime->NetworkHandler();
  if (std::shared_ptr<networkpairing::Clients> clients = runtime->Clients()) {
    parts.online_clients = [clients](const ctx::Context& c) {
      return OnlineClientNames(c, *clients);
    };
  }
  parts.backups = std::move(built.backups);
  parts.stop_background = [runtime, cycles]() {
    cycles->Stop();
    runtime->StopBackground();
  };
  parts.close = [runtime, cycles]() {
    cycles->Stop();
    return runtime->Close();
  };
  return parts;
}

errs::Result<NativeRuntimeParts> NewServerRecoveryMaintenance(wiring::Options options) {
  KV_ASSIGN_OR_RETURN(wiring::RecoveryMaintenance maintenance,
                      wiring::NewServerRecoveryMaintenanceWith(std::move(options)));
  NativeRuntimeParts parts;
  parts.window = std::move(maintenance.window);
  parts.close = std::move(maintenance.close);
  return parts;
}

errs::Result<std::shared_ptr<NativeServer>> NewNativeServer(wiring::Options options) {
  const NativeServerBuilders builders{
      .runtime = ComposedNativeRuntime,
      .recovery = NewServerRecoveryMaintenance,
      .tls = httpapi::chain::NewTLSServer,
  };
  return NewNativeServerWith(builders, clock::Now(), std::move(options));
}

}  // namespace kalvento::app::server
