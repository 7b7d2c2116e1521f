#include "app/server/server_start.h"

#include <cstdio>
#include <utility>

#include "app/installation/native_installation.h"
#include "app/logging/log_sink.h"
#include "app/server/native_backup_bridge.h"
#include "app/server/native_server.h"
#include "app/server/native_server_unavailable.h"
#include "app/server/server_diagnostics.h"
#include "app/startup/bootstrap_startup.h"
#include "app/startup/load_config.h"
#include "app/startup/runtime_overlay.h"
#include "app/startup/user_install.h"
#include "app/window/native_window_lifecycle.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/server/nativebackups/controller.h"

namespace kalvento::app::server {
namespace {

// Runs the window with serving tied to it; the lifecycle's finish gives the
// window's error joined with serving's.
errs::Result<void> RunServerStartWindow(const std::shared_ptr<NativeServerContinuation>& runtime,
                                        ServerWindowOptions options,
                                        const ServerStartRecord& record) {
  window::NativeWindowLifecycle lifecycle = window::NativeServerWindowLifecycle(
      [runtime](const ctx::Context& c) { return runtime->Serve(c); }, record.quit_window);
  options.on_startup = lifecycle.start;
  options.on_shutdown = lifecycle.shutdown;
  // The backups of whichever runtime the continuation serves at the time.
  auto backups = std::make_shared<nativebackups::NativeBackups>(nativebackups::Options{
      .current = [runtime] { return runtime->Backups(); },
      .entropy = [](std::size_t n) { return ossl::RandomBytes(n); },
      .now = clock::Now,
      .initial = {.available = false,
                  .scope = std::string(nativebackups::kScopeServer),
                  .phase = std::string(nativebackups::kPhaseIdle)},
  });
  // Serving stops on every way out, also when the window throws, and the
  // backups first.
  struct ServerStartShutdown {
    const window::NativeWindowLifecycle& lifecycle;
    std::function<void()> stop_backups;
    ~ServerStartShutdown() {
      stop_backups();
      lifecycle.shutdown(ctx::Background());
    }
  } shutdown_at_end{lifecycle, BindNativeBackups(options, backups, record.save_file,
                                                 record.open_file, record.quit_window)};
  errs::Error window_err;
  if (!record.run_window) {
    window_err = errs::New("app: the server window cannot be run");
  } else if (auto ran = record.run_window(std::move(options)); !ran) {
    window_err = ran.error();
  }
  shutdown_at_end.stop_backups();
  return lifecycle.finish(window_err);
}

errs::Result<void> ServerStartJoined(const errs::Error& a, const errs::Error& b) {
  const errs::Error joined = errs::Join({a, b});
  if (joined) return errs::Fail(joined);
  return {};
}

errs::Error ServerStartErrorOf(const errs::Result<void>& r) {
  return r ? errs::Error() : r.error();
}

}  // namespace

errs::Result<void> StartServer(ServerStartRecord record) {
  // Closed last of all.
  const DiagnosticsAtEnd diagnostics_at_end(record.startup.Diagnostics);
  KV_ASSIGN_OR_RETURN(std::shared_ptr<NativeServerContinuation> continuation,
                      NewNativeServerContinuation(record.startup));
  if (continuation->Pending()) {
    return ServerStartJoined(kErrServerWindowNeeded, ServerStartErrorOf(continuation->Close()));
  }
  if (continuation->Unavailable()) {
    const errs::Error failure = continuation->StartFailure();
    const std::optional<std::string> explanation = NativeServerDatabaseExplanation(failure);
    const errs::Error explained =
        explanation ? errs::Errorf("%s\n%w", *explanation, failure) : failure;
    return ServerStartJoined(explained, ServerStartErrorOf(continuation->Close()));
  }
  ServerWindowOptions options;
  // The window's web view sends its failure reports here, and a window
  // request's panic is reported as well.
  options.handler = record.startup.Diagnostics.Handler(continuation->Handler());
  options.logger = continuation->Logger();
  const errs::Result<void> windowed =
      RunServerStartWindow(continuation, std::move(options), record);
  return ServerStartJoined(ServerStartErrorOf(windowed), ServerStartErrorOf(continuation->Close()));
}

HeadlessServerWindow::HeadlessServerWindow() : signals_([this] { RequestClose(); }) {}

void HeadlessServerWindow::RequestClose() {
  sync::MutexLock lock(mu_);
  ++close_requests_;
  changed_.NotifyAll();
}

void HeadlessServerWindow::Quit(const ctx::Context& /*c*/) {
  sync::MutexLock lock(mu_);
  quit_ = true;
  changed_.NotifyAll();
}

errs::Result<void> HeadlessServerWindow::Run(ServerWindowOptions options) {
  auto [window, end_window] = ctx::WithCancel(ctx::Background());
  if (options.on_startup) options.on_startup(window);
  {
    sync::MutexLock lock(mu_);
    // A request not handled yet closes the window, also one made before or
    // while it started.
    while (true) {
      changed_.Wait(lock, [&]() KV_REQUIRES(mu_) {
        return quit_ || close_requests_ > handled_close_requests_;
      });
      if (quit_) break;
      handled_close_requests_ = close_requests_;
      lock.Unlock();
      const bool keep_open = options.on_before_close && options.on_before_close(window);
      lock.Lock();
      if (!keep_open) break;
    }
  }
  if (options.on_shutdown) options.on_shutdown(window);
  end_window();
  return {};
}

errs::Result<NativeInstallationWindow> BuildInstallationWindow(
    startup::InstalledSettingsLoader load) {
  KV_ASSIGN_OR_RETURN(auto installation,
                      installation::NativeServerSetupHandler(installation::NativeServerSetupDeps{
                          .load = std::move(load),
                          .inspect_runtime = startup::InspectActivatedRuntime,
                          .config_from_profile = startup::ConfigFromRuntimeProfile,
                      }));
  return NativeInstallationWindow{
      .handler = installation::NativeInstallationHTTPHandler(installation),
      .setup_state =
          [installation](httpx::ResponseWriter& w, httpx::Request& r,
                         const installation::NativeActivation& activate) {
            installation->ServeNativeSetupState(w, r, activate);
          },
      .close = nullptr,
  };
}

ServerStartRecord ServerDependencies(HeadlessServerWindow& window) {
  NativeServerStartup startup;
  startup.LoadConfig = startup::LoadNativeServerConfig;
  startup.BuildInstallationHandler = [] {
    return BuildInstallationWindow(startup::LoadInstalledSettings);
  };
  startup.NewServer =
      [](wiring::Options options) -> errs::Result<std::shared_ptr<NativeServerRuntime>> {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<NativeServer> server, NewNativeServer(std::move(options)));
    return std::shared_ptr<NativeServerRuntime>(std::move(server));
  };
  startup.DatabaseFailure = NativeServerDatabaseUnavailable;
  startup.Diagnostics = StartServerDiagnostics(config::ProcessEnvironment());
  startup.OpenLogSink = logging::OpenLogSink;
  startup.Output = [](std::string_view line) -> errs::Result<void> {
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0) {
      return errs::Fail(errs::New("app: the console cannot be written"));
    }
    return {};
  };
  return ServerStartRecord{
      .startup = std::move(startup),
      .run_window =
          [&window](ServerWindowOptions options) { return window.Run(std::move(options)); },
      .quit_window = [&window](const ctx::Context& c) { window.Quit(c); },
  };
}

}  // namespace kalvento::app::server
