/*
 * Takes a server start from its record to the closed runtime. StartServer makes a continuation,
 * runs one window around it and closes it once the window has returned, joining the errors of
 * both. Without a web view, a start that is pending or unavailable ends with an error instead of a
 * window; with one, an unavailable start gets a bare window and the others get the quit prompt,
 * connection files and backups. Serving hangs on the window's hooks, so the order in which they
 * are set, wrapped and stopped matters. The two ServerDependencies fill the record for a headless
 * window or a shell.
 */
#include "app/server/server_start.h"

#include <cstdio>
#include <utility>

#include "app/installation/native_installation.h"
#include "app/logging/log_sink.h"
#include "app/server/native_server.h"
#include "app/server/native_server_unavailable.h"
#include "app/startup/bootstrap_startup.h"
#include "app/startup/load_config.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/sync/sync.h"
#include "internal/protocols/window/handoff_flag.h"
#include "internal/protocols/window/native_window_lifecycle.h"
#include "internal/services/server/connectionfiles/connection_files.h"
#include "internal/services/server/nativebackups/bridge.h"
#include "internal/services/server/nativebackups/controller.h"
#include "internal/services/server/serverdiagnostics/server_diagnostics.h"
#include "internal/services/startup/runtime_overlay.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::server {
namespace {

// Two empty errors join to an empty one, which is success; if either is set the result fails and
// carries whatever was set, a first before b.
errs::Result<void> ServerStartJoined(const errs::Error& a, const errs::Error& b) {
  const errs::Error joined = errs::Join({a, b});
  if (joined) return errs::Fail(joined);
  return {};
}

// The way back: success becomes the empty error, so that it can be joined.
errs::Error ServerStartErrorOf(const errs::Result<void>& r) {
  return r ? errs::Error() : r.error();
}

errs::Error RunWindow(const ServerStartRecord& record, ServerWindowOptions options) {
  // The move hands the hooks and bindings over to the window, so options must be complete by the
  // time this is called.
  if (!record.run_window) return errs::New("app: the server window cannot be run");
  return ServerStartErrorOf(record.run_window(std::move(options)));
}

// The backups of whichever runtime the continuation serves at the time.
std::shared_ptr<nativebackups::NativeBackups> ContinuationBackups(
    const std::shared_ptr<NativeServerContinuation>& runtime) {
  // The current backups are asked for through the continuation instead of being stored, and the
  // callback's share keeps the continuation alive as long as the backups. Until a runtime offers
  // any, the state starts as unavailable and idle.
  return std::make_shared<nativebackups::NativeBackups>(nativebackups::Options{
      .current = [runtime] { return runtime->Backups(); },
      .entropy = [](std::size_t n) { return ossl::RandomBytes(n); },
      .now = clock::Now,
      .initial = {.available = false,
                  .scope = std::string(nativebackups::kScopeServer),
                  .phase = std::string(nativebackups::kPhaseIdle)},
  });
}

// Runs the window with serving tied to it and nothing asked (the window
// without a web view; its backups are bound for callers of its own); the
// lifecycle's finish gives the window's error joined with serving's.
errs::Result<void> RunServerStartWindow(const std::shared_ptr<NativeServerContinuation>& runtime,
                                        ServerWindowOptions options,
                                        const ServerStartRecord& record) {
  window::NativeWindowLifecycle lifecycle = window::NativeServerWindowLifecycle(
      [runtime](const ctx::Context& c) { return runtime->Serve(c); }, record.quit_window);
  // Set before the backups are bound in the initialiser below, because the binding wraps the hooks
  // it finds; setting them afterwards would throw the binding's own away.
  options.on_startup = lifecycle.start;
  options.on_shutdown = lifecycle.shutdown;
  // Serving stops on every way out, also when the window throws, and the
  // backups first.
  struct ServerStartShutdown {
    const window::NativeWindowLifecycle& lifecycle;
    std::function<void()> stop_backups;
    // Also runs after a normal return, when the backups have been stopped below and the window has
    // usually run its shut-down hook, so both calls have to bear repetition.
    ~ServerStartShutdown() {
      stop_backups();
      lifecycle.shutdown(ctx::Background());
    }
  } shutdown_at_end{lifecycle, nativebackups::BindNativeBackups(
                                   options, ContinuationBackups(runtime), record.save_file,
                                   record.open_file, record.quit_window)};
  const errs::Error window_err = RunWindow(record, std::move(options));
  // The backups stop before finish collects serving's result.
  shutdown_at_end.stop_backups();
  return lifecycle.finish(window_err);
}

// The window of the web view: the quit prompt decides the close, serving
// follows the window, and the bindings wrap the hooks, each around those
// bound before it, so at start the backups and then the connection files
// start before serving, and at shut-down they stop before serving does.
errs::Result<void> RunServerWindowWithBackups(
    const std::shared_ptr<NativeServerContinuation>& runtime, ServerWindowOptions options,
    const ServerStartRecord& record) {
  // Shared because the lifecycle, the close hook, the backups and the binding all hold it and must
  // act on the same prompt.
  auto quit = std::make_shared<window::NativeServerQuit>(window::NativeServerQuitShell{
      .OnlineClients = [runtime](const ctx::Context& c) { return runtime->OnlineClients(c); },
      .Emit = record.emit,
      .Confirm = record.confirm,
      .Quit = record.quit_window,
  });
  // Here an end of the window asked for by serving or by the backups goes through quit, the same
  // object that answers on_before_close, and not straight to record.quit_window as in the window
  // without a web view.
  window::NativeWindowLifecycle lifecycle = window::NativeServerWindowLifecycle(
      [runtime](const ctx::Context& c) { return runtime->Serve(c); },
      [quit](const ctx::Context& c) { quit->Exit(c); });
  // The base hooks come first, then the connection files, then the backups. Each binding wraps
  // what is there, so the last one bound is the outermost: first to act at start and first to
  // stop.
  options.on_startup = lifecycle.start;
  options.on_shutdown = lifecycle.shutdown;
  options.on_before_close = [quit](const ctx::Context& c) { return quit->BeforeClose(c); };
  const std::function<void()> stop_connection_files =
      connectionfiles::BindConnectionFiles(options, record.save_dialog, clock::Now);
  const std::function<void()> stop_backups = nativebackups::BindNativeBackups(
      options, ContinuationBackups(runtime), record.save_file, record.open_file,
      [quit](const ctx::Context& c) { quit->Exit(c); });
  options.bind.push_back(window::BoundNativeServerQuit(quit));
  // On every way out, also when the window throws: the bindings stop (again),
  // serving stops, and the prompt's tasks end.
  struct WindowEnd {
    // References, as the functions are called below as well; all four were declared before
    // window_end and so are still alive when it is destroyed.
    const std::function<void()>& stop_backups;
    const std::function<void()>& stop_connection_files;
    const window::NativeWindowLifecycle& lifecycle;
    window::NativeServerQuit& quit;
    ~WindowEnd() {
      stop_backups();
      stop_connection_files();
      lifecycle.shutdown(ctx::Background());
      quit.Close();
    }
  } window_end{stop_backups, stop_connection_files, lifecycle, *quit};
  const errs::Error window_err = RunWindow(record, std::move(options));
  // Stopped in the reverse order of binding, and before finish, which also matters when the window
  // returned without running its shut-down hook.
  stop_backups();
  stop_connection_files();
  return lifecycle.finish(window_err);
}

// A start the window cannot show ends here, with what the page would say.
errs::Result<void> EndWithoutWebView(NativeServerContinuation& continuation) {
  // A pending start still needs the setup page, which only a web view can show, so it fails with
  // an error that says so. The continuation is closed on both ways out, and an error from closing
  // is joined to the reason.
  if (continuation.Pending()) {
    return ServerStartJoined(kErrServerWindowNeeded, ServerStartErrorOf(continuation.Close()));
  }
  const errs::Error failure = continuation.StartFailure();
  // With an explanation the message is that text, a line break and the original error. The
  // original is wrapped, so callers can still recognise it by identity; without an explanation it
  // is returned unchanged.
  const std::optional<std::string> explanation = NativeServerDatabaseExplanation(failure);
  const errs::Error explained =
      explanation ? errs::Errorf("%s\n%w", *explanation, failure) : failure;
  return ServerStartJoined(explained, ServerStartErrorOf(continuation.Close()));
}

}  // namespace

std::function<errs::Result<std::string>(const ctx::Context&, const window::NativeServerQuitPrompt&)>
QuitQuestion(window::MessageDialogFunc dialog) {
  // No dialog gives an empty function and not one that fails when called, so a test for presence
  // works on the result too.
  if (!dialog) return nullptr;
  return [dialog = std::move(dialog)](const ctx::Context& c,
                                      const window::NativeServerQuitPrompt& prompt) {
    return dialog(c, window::MessageDialogOptions{
                         .type = "question",
                         .title = prompt.Title,
                         .message = prompt.Message,
                         .buttons = prompt.Buttons,
                         .default_button = prompt.Default,
                         .cancel_button = prompt.Cancel,
                     });
  };
}

errs::Result<void> StartServer(ServerStartRecord record) {
  // Closed last of all.
  const serverdiagnostics::DiagnosticsAtEnd diagnostics_at_end(record.startup.Diagnostics);
  // If this fails there is nothing to close but the diagnostics, which the guard above takes care
  // of.
  KV_ASSIGN_OR_RETURN(std::shared_ptr<NativeServerContinuation> continuation,
                      NewNativeServerContinuation(record.startup));
  // Checked before any options are built, since a window without a web view could show neither the
  // setup page nor the explanation.
  if (!record.web_view && (continuation->Pending() || continuation->Unavailable())) {
    return EndWithoutWebView(*continuation);
  }
  ServerWindowOptions options;
  // The window's web view sends its failure reports here, and a window
  // request's panic is reported as well.
  options.handler = record.startup.Diagnostics.Handler(continuation->Handler());
  // The logger and its flush both hold the continuation, so the log stays usable for as long as
  // the window keeps these options.
  options.logger = window::Logger(continuation->Logger(), [continuation] {
    errs::Discard(continuation->FlushLog());  // the process ends whatever it answers
  });
  errs::Result<void> windowed;
  if (!record.web_view) {
    windowed = RunServerStartWindow(continuation, std::move(options), record);
  } else {
    options.bind.push_back(window::BoundFlag(std::make_shared<window::Flag>()));
    // In the first branch, joining with an empty error merely turns the window's error into a
    // result.
    if (continuation->Unavailable()) {
      // The page explains and the operator restarts: nothing to serve, bind
      // or ask.
      windowed = ServerStartJoined(RunWindow(record, std::move(options)), {});
    } else {
      windowed = RunServerWindowWithBackups(continuation, std::move(options), record);
    }
  }
  // The window has ended by now, so no hook is left to start serving on a closed continuation.
  // Closing happens even if the window failed, and neither error hides the other.
  return ServerStartJoined(ServerStartErrorOf(windowed), ServerStartErrorOf(continuation->Close()));
}

HeadlessServerWindow::HeadlessServerWindow() : signals_([this] { RequestClose(); }) {}

void HeadlessServerWindow::RequestClose() {
  sync::MutexLock lock(mu_);
  // Counted, not flagged: a request made while on_before_close is still deciding raises the count
  // again and is not lost.
  ++close_requests_;
  changed_.NotifyAll();
}

void HeadlessServerWindow::Quit(const ctx::Context& /*c*/) {
  sync::MutexLock lock(mu_);
  // Never reset, so a Quit made before Run still ends the window: Run then calls the start hook
  // and the shut-down hook with no wait between them.
  quit_ = true;
  changed_.NotifyAll();
}

errs::Result<void> HeadlessServerWindow::Run(ServerWindowOptions options) {
  auto [window, end_window] = ctx::WithCancel(ctx::Background());
  // Called without the lock, so the start hook may itself call Quit or RequestClose.
  if (options.on_startup) options.on_startup(window);
  {
    sync::MutexLock lock(mu_);
    // A request not handled yet closes the window, also one made before or
    // while it started.
    while (true) {
      changed_.Wait(lock, [&]() KV_REQUIRES(mu_) {
        return quit_ || close_requests_ > handled_close_requests_;
      });
      // Quit wins over a waiting close request and skips on_before_close, so it cannot be refused.
      if (quit_) break;
      // Takes all requests made so far as one. With three requests and none handled this becomes 3
      // and the hook is asked once; a fourth made during that call gives 4 > 3, and the hook is
      // asked again if it kept the window open.
      handled_close_requests_ = close_requests_;
      // The hook may call Quit or RequestClose, which take the same lock and would otherwise block
      // for good.
      lock.Unlock();
      const bool keep_open = options.on_before_close && options.on_before_close(window);
      lock.Lock();
      // No hook counts as consent. If the window stays open, the next wait returns at once when
      // Quit came in meanwhile.
      if (!keep_open) break;
    }
  }
  // The window's context is still live for this hook and ends only after it.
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
  // Both callbacks work on the same installation, so the page and the setup state cannot drift
  // apart. Nothing has to be closed, hence the empty close.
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

NativeServerStartup ServerStartup() {
  NativeServerStartup startup;
  startup.LoadConfig = startup::LoadNativeServerConfig;
  startup.BuildInstallationHandler = [] {
    return BuildInstallationWindow(startup::LoadInstalledSettings);
  };
  startup.NewServer = [](wiring::Options options) -> errs::Result<NativeServerBuilt> {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<NativeServer> server, NewNativeServer(std::move(options)));
    // The native server offers both its online workstations and its backups.
    NativeServer* const offers = server.get();
    // The plain pointer was taken before the move, which empties server. It does not own anything:
    // online_clients and backups are valid only while runtime is held.
    return NativeServerBuilt{
        .runtime = std::move(server), .online_clients = offers, .backups = offers};
  };
  startup.DatabaseFailure = NativeServerDatabaseUnavailable;
  // Diagnostics start while the record is being built, not in StartServer, which only ends them; a
  // record that is made should therefore also be run.
  startup.Diagnostics = serverdiagnostics::StartServerDiagnostics(config::ProcessEnvironment());
  startup.OpenLogSink = logging::OpenLogSink;
  startup.Output = [](std::string_view line) -> errs::Result<void> {
    // Writes the line as given, without adding a line break. The flush brings out a failure that
    // buffering would otherwise hide until later.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0) {
      return errs::Fail(errs::New("app: the console cannot be written"));
    }
    return {};
  };
  return startup;
}

ServerStartRecord ServerDependencies(HeadlessServerWindow& window) {
  // web_view, emit, confirm and the file dialogs are not set, so StartServer takes the path
  // without prompt and page. The callbacks refer to the window, which must outlive the record and
  // the run.
  return ServerStartRecord{
      .startup = ServerStartup(),
      .run_window =
          [&window](ServerWindowOptions options) { return window.Run(std::move(options)); },
      .quit_window = [&window](const ctx::Context& c) { window.Quit(c); },
  };
}

ServerStartRecord ServerDependencies(window::Shell& shell) {
  // As above, the shell is held by reference and must outlive the record. web_view selects the
  // path with the prompt, and the dialogs here serve that prompt, the connection files and the
  // backups.
  return ServerStartRecord{
      .startup = ServerStartup(),
      .run_window = [&shell](ServerWindowOptions options) { return shell.Run(std::move(options)); },
      .quit_window = [&shell](const ctx::Context& c) { shell.Quit(c); },
      .web_view = true,
      .emit = [&shell](const ctx::Context& c, std::string_view name,
                       const std::string& value) { shell.Emit(c, name, value); },
      .confirm = QuitQuestion(
          [&shell](const ctx::Context& c, const window::MessageDialogOptions& options) {
            return shell.MessageDialog(c, options);
          }),
      .save_dialog =
          [&shell](const ctx::Context& c, const window::SaveDialogOptions& options) {
            return shell.SaveFileDialog(c, options);
          },
      .save_file =
          [&shell](const ctx::Context& c, const FileDialogOptions& options) {
            // The caller's single name and pattern become a list with one filter.
            return shell.SaveFileDialog(
                c,
                window::SaveDialogOptions{.default_filename = options.default_file_name,
                                          .filters = {{.display_name = options.filter_display_name,
                                                       .pattern = options.filter_pattern}}});
          },
      .open_file =
          [&shell](const ctx::Context& c, const FileDialogOptions& options) {
            // Opening passes on only the filter; a default_file_name in the options has no effect
            // here.
            return shell.OpenFileDialog(
                c,
                window::OpenDialogOptions{.filters = {{.display_name = options.filter_display_name,
                                                       .pattern = options.filter_pattern}}});
          },
  };
}

}  // namespace kalvento::app::server
