#pragma once

// The start of the server edition: the continuation is created first, then
// the window runs with serving tied to it (serving starts when the window
// starts and stops when it shuts down), and after the window the
// continuation is closed.
//
// This build has no window with a web view yet. Its stand-in is a headless
// shell that starts at once and shuts down on SIGINT or SIGTERM (or when
// serving ends on its own), with the same hooks and lifecycle and no bound
// objects a web view could call (the tests call them directly). Without a
// window two states cannot be served: a pending
// installation (it is finished in the window) and the database page (its
// German explanation ends the start instead).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/server/native_server_continuation.h"
#include "app/server/server_window_options.h"
#include "app/server/stop_signals.h"
#include "app/startup/user_install.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::app::server {

// The start record.
struct ServerStartRecord {
  NativeServerStartup startup;
  // Runs the window until it has closed.
  std::function<errs::Result<void>(ServerWindowOptions)> run_window;
  // Closes the window.
  std::function<void(const ctx::Context&)> quit_window;
  // The window's file dialogs; absent where the window has none.
  FileDialogFunc save_file{};
  FileDialogFunc open_file{};
};

// The pending installation cannot be finished without the window.
inline const errs::Error kErrServerWindowNeeded = errs::New(
    "app: the installation is not finished yet; it is finished in the server window, which "
    "this build does not offer yet");

// Creates the continuation, runs the window with the lifecycle around the
// continuation's serving, then closes the continuation; the window's,
// serving's and closing's errors are joined.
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
  StopSignals signals_ KV_GUARDED_BY(mu_);
};

// The installation flow's handler over the installed settings that load
// reads, with the real runtime inspection and profile configuration.
errs::Result<NativeInstallationWindow> BuildInstallationWindow(
    startup::InstalledSettingsLoader load);

// The program's start record over the headless window: the server
// configuration loader, the installation handler, the native server, the
// database page, the process log and standard error as the console.
ServerStartRecord ServerDependencies(HeadlessServerWindow& window);

}  // namespace kalvento::app::server
