#pragma once

// What the window's tests drive the window with: the display of the test
// fixture (a virtual X server), scripts evaluated in the page and snapshots
// of the view written as PNG.

#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/webview/webview_window.h"

namespace kalvento::webview::webviewtest {

// Points the process at the fixture's display (DISPLAY, GDK_BACKEND=x11)
// and, where the fixture found that the web process's sandbox cannot start
// (a container without user namespaces), turns the sandbox off for this
// test process only and says so on standard error. Fails without the
// fixture. Call it before any other thread starts.
errs::Result<void> UseFixtureDisplay();

// Where a screenshot of that name goes (the fixture's screenshot folder,
// created when missing).
std::string ScreenshotPath(std::string_view name);

class Driver {
 public:
  explicit Driver(WebViewWindow& window) : window_(window) {}

  // Runs `body` as the body of an async function in the page's own world
  // and answers its result as JSON text ("undefined" for none); a thrown
  // error or rejected promise is a failure with its message.
  errs::Result<std::string> Evaluate(const ctx::Context& c, const std::string& body);
  // Evaluates `body` until it answers true (polling).
  errs::Result<void> WaitUntil(const ctx::Context& c, const std::string& body);
  // Until the page is at rest: its fonts loaded, its finite animations and
  // transitions finished and two frames drawn since, so that a snapshot
  // shows the view itself.
  errs::Result<void> AtRest(const ctx::Context& c);
  // The visible part of the view, as a PNG file.
  errs::Result<void> Snapshot(const ctx::Context& c, const std::string& path);
  // The address the view shows ("" before the first load).
  errs::Result<std::string> Address(const ctx::Context& c);

 private:
  WebViewWindow& window_;
};

}  // namespace kalvento::webview::webviewtest
