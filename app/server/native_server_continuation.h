#pragma once

// The object the server window talks to for the whole life of the process.
// At start it loads the configuration: an active installation is activated
// at once; a pending one is served the installation flow and activated
// later, in place and without a restart, when a set-up-state request finds
// it active; a database the operator must mend is explained by a page. It
// owns the runtime, the process log and the request gate, and closes them in
// order.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agentkit/diagnostics/runtime.h"
#include "app/installation/native_installation.h"
#include "app/logging/log_sink.h"
#include "app/server/native_server.h"
#include "app/server/native_server_quit_clients.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/requestgate/native_server_requests.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/server/nativebackups/runtime.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::server {

// The installation flow's handler as the continuation uses it.
struct NativeInstallationWindow {
  httpx::Handler handler;
  // Serves GET "/api/v1/setup/state" with the activation callback; absent
  // when the handler offers no such continuation.
  std::function<void(httpx::ResponseWriter&, httpx::Request&,
                     const installation::NativeActivation&)>
      setup_state;
  // Closes the handler; absent when there is nothing to close.
  std::function<errs::Result<void>()> close;
};

// The functions the continuation starts from.
struct NativeServerStartup {
  // Loads the configuration; fails with kErrNativeInstallationSetup while
  // the installation is pending.
  std::function<errs::Result<startup::Config>()> LoadConfig;
  std::function<errs::Result<NativeInstallationWindow>()> BuildInstallationHandler;
  // The runtime with what it offers besides; a runtime that is null is
  // kErrNativeRuntimeUnavailable.
  std::function<errs::Result<NativeServerBuilt>(wiring::Options)> NewServer;
  // The explanation page for an activation failure at start, or none when
  // the failure is not one the page explains.
  std::function<std::optional<httpx::Handler>(const errs::Error&)> DatabaseFailure;
  std::function<logging::LogSink(logx::WriteFunc console, const startup::Config&)> OpenLogSink;
  // The console; absent discards.
  logx::WriteFunc Output;
  // The process's crash-report runtime: the process logs report their error
  // records to it and the runtime is built with it. Absent: none.
  agentkit::diagnostics::Runtime Diagnostics;
};

// The backup runtime of a running server as the window's backup controller
// sees it.
using NativeBackupRuntime = nativebackups::Runtime;

inline const errs::Error kErrNativeRuntimeUnavailable =
    errs::New("native server runtime is unavailable");

class NativeServerContinuation final
    : public NativeServerRuntime,
      public NativeServerOnlineClients,
      public std::enable_shared_from_this<NativeServerContinuation> {
 public:
  // Loads, then activates, serves the installation flow or the page; a
  // failure closes what was opened and is returned.
  static errs::Result<std::shared_ptr<NativeServerContinuation>> New(NativeServerStartup startup);
  NativeServerContinuation(const NativeServerContinuation&) = delete;
  NativeServerContinuation& operator=(const NativeServerContinuation&) = delete;
  ~NativeServerContinuation() override;

  // The continuation itself while the installation flow is served,
  // otherwise the handler it holds (the runtime's window handler or the
  // page).
  httpx::Handler Handler() override;
  logx::Logger Logger();
  // Writes what the process log file holds back (nothing without a file).
  errs::Result<void> FlushLog();
  bool Unavailable();
  // True while the installation flow is served.
  bool Pending();
  // The activation failure that the page explains; none otherwise.
  errs::Error StartFailure();

  // Every request passes the gate first.
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r);
  // Waits for activation, then serves the runtime until the context ends;
  // returns nothing when it ends first.
  errs::Result<void> Serve(const ctx::Context& c) override;
  // Closes the gate, then the runtime (or the installation handler), then
  // the log file; once, later calls return the first result.
  errs::Result<void> Close() override;
  errs::Result<std::vector<std::string>> OnlineClients(const ctx::Context& c) override;
  // The running runtime's backup runtime under its active configuration.
  errs::Result<std::shared_ptr<NativeBackupRuntime>> Backups();

 private:
  explicit NativeServerContinuation(NativeServerStartup startup);

  errs::Result<void> Start();
  errs::Result<void> Activate(const startup::Config& config) KV_REQUIRES(mu_);
  void ServeGated(httpx::ResponseWriter& w, httpx::Request& r);
  errs::Result<void> CloseOnce();

  sync::Mutex mu_;
  NativeServerStartup start_;
  std::shared_ptr<requestgate::NativeServerRequests> requests_;
  ctx::Context activated_;
  ctx::CancelFunc signal_activated_;
  httpx::Handler handler_ KV_GUARDED_BY(mu_);
  std::shared_ptr<NativeServerRuntime> server_ KV_GUARDED_BY(mu_);
  // What server_ offers besides, into its object; null: not offered.
  NativeServerOnlineClients* online_clients_ KV_GUARDED_BY(mu_) = nullptr;
  NativeServerBackups* backups_ KV_GUARDED_BY(mu_) = nullptr;
  startup::Config cfg_ KV_GUARDED_BY(mu_);
  logx::Logger log_ KV_GUARDED_BY(mu_);
  std::optional<logging::LogSink> sink_ KV_GUARDED_BY(mu_);
  NativeInstallationWindow installation_ KV_GUARDED_BY(mu_);
  bool pending_window_ KV_GUARDED_BY(mu_) = false;
  bool unavailable_ KV_GUARDED_BY(mu_) = false;
  errs::Error start_failure_ KV_GUARDED_BY(mu_);
  bool closed_ KV_GUARDED_BY(mu_) = false;
  std::once_flag close_once_;
  errs::Error close_err_;
};

inline errs::Result<std::shared_ptr<NativeServerContinuation>> NewNativeServerContinuation(
    NativeServerStartup startup) {
  return NativeServerContinuation::New(std::move(startup));
}

}  // namespace kalvento::app::server
