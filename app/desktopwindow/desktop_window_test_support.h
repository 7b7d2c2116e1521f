#pragma once

// What the desktop window's tests share: the window driven from another
// task, and the start of a fresh workstation.

#include <functional>
#include <string>

#include "app/desktop/desktop_start.h"
#include "internal/protocols/webview/webview_window.h"
#include "internal/protocols/webview/webviewtest/driver.h"

namespace kalvento::app::desktopwindow {

// Drives the view from another task while `run` runs the window on this
// one; the window is quit when the scenario ends.
void Drive(webview::WebViewWindow& view, const std::function<void()>& run,
           const std::function<void(webview::webviewtest::Driver&, const ctx::Context&)>& scenario);

// A fresh workstation in `home`: its key in the key storage (found through
// the process's data home), nothing installed; its start shows the
// installation flow.
desktop::DesktopStart PendingDesktop(const std::string& home, const logx::Logger& logger);

}  // namespace kalvento::app::desktopwindow
