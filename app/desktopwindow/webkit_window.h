#pragma once

// The desktop edition's native window: the workstation's handler shown in
// the web view of internal/protocols/webview (its kalvento://kalvento.localhost scheme, the
// bridge of the main frame and the GTK dialogs), with the bound object
// "SetupFiles" of package "nativesetup" that the pairing flow uses to pick
// the server connection file.

#include <memory>

#include "app/desktop/desktop_runtime.h"
#include "internal/protocols/webview/webview_window.h"

namespace kalvento::app::desktopwindow {

class WebKitDesktopWindow final : public desktop::DesktopWindow {
 public:
  // `view` outlives this window; Run must be called on the task that
  // opened the display (webview::DisplayAvailable).
  explicit WebKitDesktopWindow(webview::WebViewWindow& view) : view_(view) {}

  // Runs the web view until its window closes (or the process is asked to
  // stop); the set-up file chooser stops with it.
  errs::Result<void> Run(const desktop::WindowOptions& options, httpx::Handler handler) override;
  // The web view's open-file dialog; a cancelled dialog answers no path.
  std::shared_ptr<nativesetup::FileDialog> Dialog() override;

 private:
  webview::WebViewWindow& view_;
};

// The bound object "nativesetup.SetupFiles" over a chooser: its one
// operation ChooseSetupFile answers {canceled, name, contents}; the choice
// runs under `c` (the window's life).
window::BoundObject SetupFilesObject(std::shared_ptr<nativesetup::SetupFiles> files,
                                     ctx::Context c);

}  // namespace kalvento::app::desktopwindow
