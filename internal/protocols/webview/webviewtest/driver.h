#pragma once

// What the window's tests drive the window with: the display of the test
// fixture (a virtual X server), scripts evaluated in the page and snapshots
// of the view written as PNG.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/webview/webview_window.h"

struct _GtkFileChooserDialog;

namespace kalvento::webview::webviewtest {

// Points the process at the fixture's display (DISPLAY, GDK_BACKEND=x11)
// with its settings in memory (GSETTINGS_BACKEND=memory)
// and, where the fixture found that the web process's sandbox cannot start
// (a container without user namespaces), turns the sandbox off for this
// test process only and says so on standard error. Fails without the
// fixture. Call it before any other thread starts.
errs::Result<void> UseFixtureDisplay();

// Where a screenshot of that name goes (the fixture's screenshot folder,
// created when missing).
std::string ScreenshotPath(std::string_view name);

// Runs `act` on the window's task with its visible file chooser, once the
// chooser's folder bar is at rest, until `act` answers true (false when the
// context ends first).
bool OnFileChooser(WebViewWindow& window, const ctx::Context& c,
                   std::function<bool(_GtkFileChooserDialog*)> act);
// Chooses `path` in the window's file chooser and accepts it with its
// button, as a person does: the dialog goes to the file's folder when it
// shows another, then an open dialog selects the file and a save dialog
// takes its name; false when the context ends first.
bool ChooseFile(WebViewWindow& window, const ctx::Context& c, const std::string& path);

// Lays PNG images out in rows of `columns`, each scaled by `scale`, into one
// PNG file.
errs::Result<void> TileSnapshots(const std::vector<std::string>& images, int columns, double scale,
                                 const std::string& out);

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
  // Presses a key with modifiers (GDK's key value and state mask) on the
  // window, as the keyboard would.
  errs::Result<void> PressKey(const ctx::Context& c, unsigned key, unsigned modifiers);
  // Answers the next file dialog of the window as its user does: waits
  // until it is shown, leaves it open for `linger` (a person looks for the
  // folder), then chooses `path` as the free ChooseFile does. Answers the
  // texts of the dialog's places and buttons, joined by "|", as they were
  // shown.
  errs::Result<std::string> ChooseFile(const ctx::Context& c, const std::string& path,
                                       std::chrono::milliseconds linger = {});

 private:
  WebViewWindow& window_;
};

}  // namespace kalvento::webview::webviewtest
