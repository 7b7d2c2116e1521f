#pragma once

// The start of the server edition: the continuation is created first, then
// the window runs with serving tied to it (serving starts when the window
// starts and stops when it shuts down), and after the window the
// continuation is closed.
//
// Without a display (or in a build without the web view) a headless shell
// stands in: it starts at once and shuts down on SIGINT or SIGTERM (or when
// serving ends on its own), with the same hooks and lifecycle; only its
// backups are bound, for callers inside the program (the tests call them
// directly). Without a web view two states cannot be served: a pending
// installation (it is finished in the window) and the database page (its
// German explanation ends the start instead).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/server/native_server_continuation.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/stopsignals/stop_signals.h"
#include "internal/platform/sync/sync.h"
#include "internal/protocols/window/native_server_quit.h"
#include "internal/protocols/window/server_window_options.h"
#include "internal/protocols/window/window_options.h"
#include "internal/protocols/window/window_shell.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::server {

using window::FileDialogFunc;
using window::FileDialogOptions;
using window::ServerWindowOptions;

// The start record.
struct ServerStartRecord {
  NativeServerStartup startup{};
  // Runs the window until it has closed.
  std::function<errs::Result<void>(ServerWindowOptions)> run_window{};
  // Closes the window.
  window::QuitFunc quit_window{};
  // Whether the window shows the web application. Only such a window can
  // finish a pending installation, show the database page, bind objects and
  // ask before it closes; without one those two states end the start and
  // the window closes when asked.
  bool web_view = false;
  // The web view's shell functions (absent without one).
  window::EmitFunc emit{};
  // Asks the native question of the quit prompt; answers the chosen label.
  std::function<errs::Result<std::string>(const ctx::Context&,
                                          const window::NativeServerQuitPrompt&)>
      confirm{};
  // The connection file's save dialog.
  window::SaveDialogFunc save_dialog{};
  // The backups' file dialogs; absent where the window has none.
  FileDialogFunc save_file{};
  FileDialogFunc open_file{};
};

// The quit prompt's question through a shell's message dialog: a question
// with the prompt's title, message, buttons, default and cancel button.
std::function<errs::Result<std::string>(const ctx::Context&, const window::NativeServerQuitPrompt&)>
QuitQuestion(window::MessageDialogFunc dialog);

// The pending installation cannot be finished without the window.
inline const errs::Error kErrServerWindowNeeded = errs::New(
    "app: the installation is not finished yet; it is finished in the server window, which "
    "cannot be shown here (a build without the window, or no display)");

// Creates the continuation and runs the window: the hand-off flag is bound
// first; with the database page nothing else is bound and nothing asked;
// otherwise serving follows the window's life and the connection files, the
// backups (when the record builds them) and the quit prompt are bound, in
// that order, the prompt asking before the window closes.
// Then the continuation is closed; the window's, serving's and closing's
// errors are joined, and the diagnostics are closed last.
errs::Result<void> StartServer(ServerStartRecord record);

// The headless window: Run calls the start hook, waits until the window is
// closed (a stop signal, or Quit), asks the before-close hook, then calls
// the shut-down hook. A stop signal taken before Run or during the start
// hook closes the window once it has started. Create it before any other
// thread starts (it blocks the stop signals).
class HeadlessServerWindow {
 public:
  HeadlessServerWindow();
  HeadlessServerWindow(const HeadlessServerWindow&) = delete;
  HeadlessServerWindow& operator=(const HeadlessServerWindow&) = delete;

  errs::Result<void> Run(ServerWindowOptions options);
  void Quit(const ctx::Context& c);

 private:
  void RequestClose();

  sync::Mutex mu_;
  sync::CondVar changed_;
  std::uint64_t close_requests_ KV_GUARDED_BY(mu_) = 0;
  std::uint64_t handled_close_requests_ KV_GUARDED_BY(mu_) = 0;
  bool quit_ KV_GUARDED_BY(mu_) = false;
  stopsignals::StopSignals signals_ KV_GUARDED_BY(mu_);
};

// The installation flow's handler over the installed settings that load
// reads, with the real runtime inspection and profile configuration.
errs::Result<NativeInstallationWindow> BuildInstallationWindow(
    startup::InstalledSettingsLoader load);

// The functions the program's continuation starts from: the server
// configuration loader, the installation handler, the native server, the
// database page, the process log and standard output as the console.
NativeServerStartup ServerStartup();

// The program's start record over the headless window.
ServerStartRecord ServerDependencies(HeadlessServerWindow& window);
// The program's start record over a window with a web view.
ServerStartRecord ServerDependencies(window::Shell& shell);

}  // namespace kalvento::app::server
