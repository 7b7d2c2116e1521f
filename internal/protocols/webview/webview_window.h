#pragma once

// The server window with its web view (WebKitGTK). The page is loaded from
// kalvento://kalvento.localhost, a scheme of the program's own whose every
// request the window's handler answers in-process (no socket, no client
// address). The bound objects are installed by one user script at
// window.kalvento.<package>.<Type>, each operation answering a promise;
// calls arrive through a message handler that only the main frame of that
// origin can reach, and their answers go back as scripts of the window in
// the bridge's world. The view stays within the origin: other https
// addresses open in the system browser. Developer tools and file access
// are off; the web process runs in the toolkit's sandbox. The window opens
// at most as large as the screen's work area; Ctrl+minus, Ctrl+plus and
// Ctrl+0 zoom the page; the toolkit's own texts are German.
//
// Run must be called on the task that made the display available (the
// process's main task); every other operation may be called from any task.
// The toolkit's headers stay in the sources: this header names its objects
// only as opaque types.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logfile/startup_notice.h"
#include "internal/protocols/window/window_options.h"
#include "internal/protocols/window/window_shell.h"

struct _WebKitWebView;
struct _GtkWindow;

namespace kalvento::webview {

inline constexpr std::string_view kScheme = "kalvento";
inline constexpr std::string_view kOrigin = "kalvento://kalvento.localhost";

// Opens the display once (on the first call); false without one. Call it on
// the main task before any other thread starts.
bool DisplayAvailable();

// The start-up failure notice of this platform: the text on standard error
// is the notice when standard error is a terminal; otherwise, with a
// display, a message dialog titled "Kalvento" shows the same text for at
// most 120 s. Its outcome changes nothing.
logfile::NoticeHook StartupNoticeHook();
// The dialog itself, bounded by `bound`; `shown` (when given) hears the
// title and text once the dialog is up.
void ShowStartupNotice(
    const std::string& text, std::chrono::milliseconds bound,
    const std::function<void(std::string_view title, std::string_view text)>& shown = nullptr);

class WebViewWindow final : public window::Shell {
 public:
  // Opens an https address in the system browser.
  using OpenExternalFunc = std::function<void(const std::string& url)>;

  // `open_external` absent: "xdg-open".
  explicit WebViewWindow(OpenExternalFunc open_external = nullptr);
  ~WebViewWindow() override;
  WebViewWindow(const WebViewWindow&) = delete;
  WebViewWindow& operator=(const WebViewWindow&) = delete;

  errs::Result<void> Run(window::WindowOptions options) override;
  void Quit(const ctx::Context& c) override;
  void Emit(const ctx::Context& c, std::string_view name, const std::string& value) override;
  errs::Result<std::string> MessageDialog(const ctx::Context& c,
                                          const window::MessageDialogOptions& options) override;
  errs::Result<std::string> SaveFileDialog(const ctx::Context& c,
                                           const window::SaveDialogOptions& options) override;
  errs::Result<std::string> OpenFileDialog(const ctx::Context& c,
                                           const window::OpenDialogOptions& options) override;

  // For tools that drive the window (tests): waits until Run has shown the
  // window (false when the context ended first or the window is closed),
  // and runs a function on the window's task with its web view and
  // toplevel (false when no window runs; the function may start work that
  // finishes later on that task).
  bool AwaitShown(const ctx::Context& c);
  bool OnWindowTask(std::function<void(_WebKitWebView* view, _GtkWindow* window)> fn);
  // What a close button does: the before-close hook decides.
  void RequestClose();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kalvento::webview
